/* A single function that returns zero and calls nothing else. */
int f(void) { return 0; }
