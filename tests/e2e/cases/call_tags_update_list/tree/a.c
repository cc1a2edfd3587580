/* Returns beta's result; with b.c and c.c it closes a call cycle. */
int alpha(void)
{
	return beta();
}
