/* Macros that leave braces open, a define inside a function body, typedef, enum and union forms,
   and functions that return constants or call close_fd. */
#define BEGIN_EVENT(name) \
	static int event_##name(void) {

#define do_each(x) for (x = 0; x < 4; x++) {

static int first(void)
{
#define LOCAL_LIMIT 16
	return LOCAL_LIMIT;
}

typedef void (*handler_t)(int);
typedef struct {
	int a;
} pair_t, *pair_p;
typedef union { int i; } word_t;
enum state { IDLE, BUSY };
union value { int i; long l; };

static __printf(1, 2) int say(const char *fmt, ...)
{
	return 0;
}

int enumerate(void) { return 0; }
int union_find(int *p) { return 0; }

static int second(void)
{
	return 2;
}

SYSCALL_DEFINE1(close, unsigned int, fd)
{
	return close_fd(fd);
}
