/* Returns alpha's result, so it is alpha's only caller among these files. */
int beta(void)
{
	return alpha();
}
