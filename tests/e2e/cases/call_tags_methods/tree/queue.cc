// Inline members each forward to one call; an out-of-class member, a brace-taking loop macro and a
// TEST block add calls of their own.
class Queue {
public:
  Queue(int n) : size_(n) { reserve(n); }
  ~Queue() { release(); }
  int pop() const noexcept { return take(0); }
  template <class F> void each(F f) { for_all(f); }
  bool operator==(const Queue &o) const { return same(o); }
  void drain(Spin s = Spin{}) { flush(s); }
private:
  int size_;
};

int Queue::push(int x) const
{
  return store(x);
}

void loop(struct list *l)
{
  list_for_each(l) {
    visit(l);
  }
}

TEST(Queue, Pops)
{
  expect_pop(1);
}
