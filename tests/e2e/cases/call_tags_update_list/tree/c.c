/* Returns alpha's result, closing the cycle that alpha and beta begin. */
int gamma(void)
{
	return alpha();
}
