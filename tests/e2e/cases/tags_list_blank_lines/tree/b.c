/* A single function that returns zero and calls nothing else. */
int g(void) { return 0; }
