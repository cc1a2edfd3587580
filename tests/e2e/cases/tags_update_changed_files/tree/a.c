/* Returns the constant 1; beta in b.c is the one that calls it. */
int alpha(void)
{
	return 1;
}
