// A C++ file as it is written today.
namespace geo {
inline namespace v2 {

template <typename T>
class Shape : public Base<T> {
public:
  explicit Shape(T side) : side_(side), cache_{} {}
  virtual ~Shape() = default;
  T area() const noexcept { return side_ * side_; }
  bool operator==(const Shape &o) const { return side_ == o.side_; }
  explicit operator bool() const { return side_ != 0; }
  using value_type = T;
  void run() {
    // __try and __catch blocks, each of whose bodies makes a single call.
    __try {
      step();
    } __catch (...) {
      recover();
    }
  }
  Shape(const Shape &o) : side_(o.side_) {}
  void spin(int n, Spin s = Spin{ }) { s(n); }
  // Both default arguments hold brackets of their own before the member body opens: a lambda with
  // parentheses and braces, and G{}.
  void each(F f = [](int x) { return x; }, G g = G{}) { f(1); }
protected:
  typedef T *pointer;
private:
  T side_;
};

enum class Colour : int { red, green };
union Bits { int i; float f; };

} // namespace v2
} // namespace geo

namespace geo::detail {
TEST(Shape, Area) { check(1); }
[[nodiscard]] static inline int twice(int x) { return 2 * x; }
}

// The template head comes first; the definition's qualified name and trailing return type follow
// on the next line.
template <class T>
auto geo::Shape<T>::perimeter() const -> T
{
  if constexpr (sizeof(T) > 4) {
    return f([&]() {
      return side_;
    });
  }
  return 4 * side_;
}

// The member initializer list sits on its own line between the head and the body.
Shape::Shape(int a, int b)
  : side_(a)
{
}

Shape::~Shape() {}
