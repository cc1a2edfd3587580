/* Returns gamma's result, the middle link of the alpha, beta, gamma cycle. */
int beta(void)
{
	return gamma();
}
