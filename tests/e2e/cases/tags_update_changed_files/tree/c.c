/* Returns the constant 3 and calls no other function at all. */
int gamma(void)
{
	return 3;
}
