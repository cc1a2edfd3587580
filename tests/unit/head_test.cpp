/*
 * Checks head recognition on statement heads as the condenser writes them. classify_statement maps
 * a head and its ending byte to a set of STMT_ bits. head_name writes the name of a classified
 * head into a caller buffer and returns it, or null when there is none. declarator_names splits a
 * declarator list into caller buffers, and head_text skips leading labels and template clauses.
 * The main table pairs each head with its expected class and name, grouped by the words that can
 * come before, around and after the name. The other tests cover long names, the skipped lead and
 * unclosed brackets.
 */
#include "head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classify.h"

namespace {

// One table row: a condensed head and what classify_statement and head_name must make of it.
struct HeadCase {
    const char *d_text;  // as the condenser writes it
    // The byte that ended the statement: '{' before a body, ';' for a declaration such as a
    // typedef or a using.
    char d_end;
    // The expected STMT_ bits; a typedef with a body combines two of them, as in STMT_TYPEDEF |
    // STMT_STRUCT.
    int d_class;
    const char *d_name;  // null: no name
};

// Heads as C and C++ are written today, with the class and the name.
const HeadCase g_heads[] = {
    // templates
    {"template <class T> class C ", '{', STMT_CLASS, "C"},
    {"template <typename T, typename U = std::less<T> > struct S<T*> : B<T> ", '{', STMT_STRUCT, "S"},
    {"template <> void f<int> (int x) ", '{', STMT_FUNCTION, "f"},
    {"template <typename T> requires std::integral<T> T twice (T x) ", '{', STMT_FUNCTION, "twice"},
    {"template <class T> template <class U> void A<T>::g (U u) ", '{', STMT_FUNCTION, "A::g"},
    // what follows the ')'
    {"void C::f (int a) const ", '{', STMT_FUNCTION, "C::f"},
    {"int &get () const & noexcept ", '{', STMT_FUNCTION, "get"},
    {"void swap (T &a) noexcept (noexcept (a.swap (a))) ", '{', STMT_FUNCTION, "swap"},
    {"size_type size () const _GLIBCXX_NOEXCEPT ", '{', STMT_FUNCTION, "size"},
    {"auto f (int x) -> decltype (x + 1) ", '{', STMT_FUNCTION, "f"},
    {"virtual void run () override final ", '{', STMT_FUNCTION, "run"},
    {"void f () throw () ", '{', STMT_FUNCTION, "f"},
    {"static void unlock (struct s *p) __releases (p->lock) ", '{', STMT_FUNCTION, "unlock"},
    {"void f () try ", '{', STMT_FUNCTION, "f"},
    {"static int UVERBS_HANDLER (UVERBS_METHOD_QUERY) (struct bundle *attrs) ", '{', STMT_FUNCTION,
     "UVERBS_HANDLER"},
    {"int PRINT_TYPE_FUNC_NAME (string) (struct seq *s, void *data) ", '{', STMT_FUNCTION, "PRINT_TYPE_FUNC_NAME"},
    // operators
    {"bool operator== (const A &o) const ", '{', STMT_FUNCTION, "operator=="},
    {"R operator () (int x) ", '{', STMT_FUNCTION, "operator()"},
    {"T &operator[] (size_t i) ", '{', STMT_FUNCTION, "operator[]"},
    {"void *operator new (size_t n) ", '{', STMT_FUNCTION, "operator new"},
    {"void operator delete[] (void *p) ", '{', STMT_FUNCTION, "operator delete[]"},
    {"explicit operator bool () const ", '{', STMT_FUNCTION, "operator bool"},
    {"operator const fs::path& () const noexcept ", '{', STMT_FUNCTION, "operator const fs::path&"},
    {"operator basic_string<C> () const ", '{', STMT_FUNCTION, "operator basic_string<C>"},
    {"ostream &operator<< (ostream &o, const A &a) ", '{', STMT_FUNCTION, "operator<<"},
    {"bool A::operator== (const A &o) const ", '{', STMT_FUNCTION, "A::operator=="},
    {"A &operator= (const A &) ", '{', STMT_FUNCTION, "operator="},
    // alias declarations
    {"using size_type = std::size_t", ';', STMT_TYPEDEF, "size_type"},
    {"template <class T> using vec = std::vector<T, A<T> >", ';', STMT_TYPEDEF, "vec"},
    {"using namespace std", ';', STMT_OTHER, nullptr},
    {"using A::b", ';', STMT_OTHER, nullptr},
    // access labels
    {"public: int area (void) ", '{', STMT_FUNCTION, "area"},
    {"protected: Q_SLOTS: void tick () ", '{', STMT_FUNCTION, "tick"},
    {"private: struct Node ", '{', STMT_STRUCT, "Node"},
    {"private: typedef Base base_type", ';', STMT_TYPEDEF, "base_type"},
    {"JSON_PRIVATE_UNLESS_TESTED: using lexer = ::nl::lexer_base<J>", ';', STMT_TYPEDEF, "lexer"},
    {"JSON_PRIVATE_UNLESS_TESTED: union json_value ", '{', STMT_UNION, "json_value"},
    {"typedef ::std::vector<::std::string> Strings", ';', STMT_TYPEDEF, "Strings"},
    {"public: using Base::f", ';', STMT_OTHER, nullptr},
    {"__extension__ typedef long long ll_t", ';', STMT_TYPEDEF, "ll_t"},
    {"_GLIBCXX_END_NAMESPACE_CXX11 typedef basic_string<char> string", ';', STMT_TYPEDEF, "string"},
    {"\f typedef c_pretty_print_fn pp_fun", ';', STMT_TYPEDEF, "pp_fun"},
    {"DEFINE_MUTEX (lock)", ';', STMT_CALL, "DEFINE_MUTEX"},  // a call: never tagged
    // destructors, constructors
    {"~C () ", '{', STMT_FUNCTION, "~C"},
    {"virtual ~C () ", '{', STMT_FUNCTION, "~C"},
    {"C::~C () ", '{', STMT_FUNCTION, "C::~C"},
    {"C::C (int x) : a (x), b", '{', STMT_FUNCTION, "C::C"},
    {"C::C (int x) : a (x) ", '{', STMT_FUNCTION, "C::C"},
    {"C (int x) ", '{', STMT_CALL, "C"},  // a constructor only inside class C
    {"explicit C (int x) ", '{', STMT_FUNCTION, "C"},
    {"static MLX5E_DECLARE_STATS_GRP_OP_NUM_STATS (ipsec_sw) ", '{', STMT_FUNCTION,
     "MLX5E_DECLARE_STATS_GRP_OP_NUM_STATS"},
    {"static inline implicit_int (struct pci_dn *pdn) ", '{', STMT_FUNCTION, "implicit_int"},
    {"void __attribute__ ((weak)) __iowrite32_copy (void __iomem *to) ", '{', STMT_FUNCTION, "__iowrite32_copy"},
    {"uint32_t __attribute__ ((weak)) __div64_32 (uint64_t *n) ", '{', STMT_FUNCTION, "__div64_32"},
    {"set_pud ( (pud_t *)p4dp, (pud_t) ", '{', STMT_CALL, nullptr},  // a compound literal in a call
    // namespaces
    {"namespace N ", '{', STMT_NAMESPACE, "N"},
    {"namespace [[deprecated]] N ", '{', STMT_NAMESPACE, "N"},
    {"inline namespace v1 ", '{', STMT_NAMESPACE, "v1"},
    {"namespace A::B ", '{', STMT_NAMESPACE, "A::B"},
    {"namespace std _GLIBCXX_VISIBILITY (default) ", '{', STMT_NAMESPACE, "std"},
    {"namespace ", '{', STMT_NAMESPACE, nullptr},
    // leading attribute and macro words
    {"[[nodiscard]] int f (int x) ", '{', STMT_FUNCTION, "f"},
    {"__attribute__ ((noreturn)) void die (const char *m) ", '{', STMT_FUNCTION, "die"},
    {"static __printf (1, 2) int say (const char *fmt, ...) ", '{', STMT_FUNCTION, "say"},
    {"static void __init __attribute__ ((weak)) setup (void) ", '{', STMT_FUNCTION, "setup"},
    {"_GLIBCXX20_CONSTEXPR vector &operator= (const vector &x) ", '{', STMT_FUNCTION, "operator="},
    {"class LLVM_LIBRARY_VISIBILITY Pass ", '{', STMT_CLASS, "Pass"},
    {"_GLIBCXX_BEGIN_NAMESPACE_VERSION template<typename _Tp, typename _Seq = deque<_Tp> > class queue ", '{',
     STMT_CLASS, "queue"},
    {"_GLIBCXX_BEGIN_NAMESPACE_VERSION inline int f (int x) ", '{', STMT_FUNCTION, "f"},
    {"struct alignas (16) V ", '{', STMT_STRUCT, "V"},
    {"struct GTY (()) tree_node ", '{', STMT_STRUCT, "tree_node"},
    {"class C final : public B ", '{', STMT_CLASS, "C"},
    {"static inline constexpr int sq (int x) ", '{', STMT_FUNCTION, "sq"},
    {"friend bool operator< (const A &a, const A &b) ", '{', STMT_FUNCTION, "operator<"},
    // whole words
    {"int enumerate (void) ", '{', STMT_FUNCTION, "enumerate"},
    {"void union_find (int *p) ", '{', STMT_FUNCTION, "union_find"},
    {"static int structure_init (void) ", '{', STMT_FUNCTION, "structure_init"},
    {"int static_assert_helper (void) ", '{', STMT_FUNCTION, "static_assert_helper"},
    {"struct s *f (void) ", '{', STMT_FUNCTION, "f"},
    {"static struct page *__alloc_pages (gfp_t gfp) ", '{', STMT_FUNCTION, "__alloc_pages"},
    {"static inline __be32 * xdr_encode_hyper (__be32 *p) ", '{', STMT_FUNCTION, "xdr_encode_hyper"},
    {"static __u32 *__be_ptr (int x) ", '{', STMT_FUNCTION, "__be_ptr"},
    {"enum color paint (int x) ", '{', STMT_FUNCTION, "paint"},
    {"enum status get_status () const ", '{', STMT_FUNCTION, "get_status"},
    {"enum GTY (()) use_kind ", '{', STMT_ENUM, "use_kind"},
    // enums, unions, typedef'd bodies
    {"enum E ", '{', STMT_ENUM, "E"},
    {"enum class E : int ", '{', STMT_ENUM, "E"},
    {"union U ", '{', STMT_UNION, "U"},
    {"typedef struct ", '{', STMT_TYPEDEF | STMT_STRUCT, nullptr},
    {"typedef enum e ", '{', STMT_TYPEDEF | STMT_ENUM, "e"},
    {"enum : int ", '{', STMT_OTHER, nullptr},
    {"union ", '{', STMT_OTHER, nullptr},
    // typedefs
    {"typedef void (*handler_t) (int)", ';', STMT_TYPEDEF, "handler_t"},
    {"typedef int (CALLBACK *proc) (void *)", ';', STMT_TYPEDEF, "proc"},
    {"typedef int fn_t (int)", ';', STMT_TYPEDEF, "fn_t"},
    {"typedef __be16 (csum_fn) (void *, unsigned int)", ';', STMT_TYPEDEF, "csum_fn"},
    {"typedef void update_cb (struct sb *es, const void *arg)", ';', STMT_TYPEDEF, "update_cb"},
    {"typedef __printf (2, 3) void (*print_t) (void *p, const char *, ...)", ';', STMT_TYPEDEF, "print_t"},
    {"typedef const char * (*revmap_t) (void *p)", ';', STMT_TYPEDEF, "revmap_t"},
    {"typedef int (C::*member_fn) (int)", ';', STMT_TYPEDEF, "member_fn"},
    {"typedef int (*table_t[4]) (int)", ';', STMT_TYPEDEF, "table_t"},
    {"typedef std::map<int, int> map_t", ';', STMT_TYPEDEF, "map_t"},
    {"typedef typename A<T>::template rebind<U>::other alloc_t", ';', STMT_TYPEDEF, "alloc_t"},
    {"typedef unsigned int uint", ';', STMT_TYPEDEF, "uint"},
    {"typedef decltype (nullptr) nullptr_t", ';', STMT_TYPEDEF, "nullptr_t"},
    {"typedef long LARGE_INTEGER __attribute__ ((__mode__ (__DI__)))", ';', STMT_TYPEDEF, "LARGE_INTEGER"},
    {"typedef int SItype __mode (SI)", ';', STMT_TYPEDEF, "SItype"},
    {"typedef guid_t efi_guid_t __aligned (__alignof__ (u32))", ';', STMT_TYPEDEF, "efi_guid_t"},
    {"typedef DECLARE_BITMAP (banks_t, 32)", ';', STMT_TYPEDEF, "DECLARE_BITMAP"},
    {"typedef u64 __bitwise le64_t", ';', STMT_TYPEDEF, "le64_t"},
    {"typedef long LONG", ';', STMT_TYPEDEF, "LONG"},
    {"using __pointer = typename _Tp::pointer", ';', STMT_TYPEDEF, "__pointer"},
    {"typedef typename __truth_type<__value>::__type __type", ';', STMT_TYPEDEF, "__type"},
    {"typedef int FARPROC (void)", ';', STMT_TYPEDEF, "FARPROC"},
    {"typedef int aligned_t ALIGN (8)", ';', STMT_TYPEDEF, "aligned_t"},
    {"typedef __u32 __kernel_dev_t", ';', STMT_TYPEDEF, "__kernel_dev_t"},
    {"typedef decltype (f (g (x))) type", ';', STMT_TYPEDEF, "type"},
    {"typedef int arr_t[4]", ';', STMT_TYPEDEF, "arr_t"},
    {"\f tree make_thunk (tree f) ", '{', STMT_FUNCTION, "make_thunk"},  // after a page break
    // false heads
    {"if constexpr (N > 1) ", '{', STMT_OTHER, nullptr},
    {"return f (x, [&] () ", '{', STMT_OTHER, nullptr},
    {"case X: if (a) ", '{', STMT_OTHER, nullptr},
    {"free: hlist_for_each_entry_safe (p, n, h, node) ", '{', STMT_OTHER, nullptr},
    {"auto l = [] (int a) ", '{', STMT_VARIABLE, nullptr},
    {"x = f (a, b) ", '{', STMT_OTHER, nullptr},
    {"a.b (c) ", '{', STMT_OTHER, nullptr},
    {"int sizeof (x) ", '{', STMT_OTHER, nullptr},
    {"std::sort (v.begin (), v.end (), [] (int a, int b) ", '{', STMT_OTHER, nullptr},
    {"for (auto &x : v) ", '{', STMT_CALL, nullptr},
};

// Each row is classified with its ending byte, and only heads without the STMT_OTHER bit go on to
// head_name. Qualified names keep their scope but lose template arguments, so "A<T>::g" gives
// "A::g". Conversion operators keep their whole type, as in "operator const fs::path&".
TEST(Head, ClassAndName) {
    for (const HeadCase &c : g_heads) {
        int cls = classify_statement(c.d_text, c.d_end);
        EXPECT_EQ(cls, c.d_class) << '"' << c.d_text << "\" ended by '" << c.d_end << "'";
        // STMT_OTHER is tested as a bit because classes can be combined; heads with that bit have
        // no name checked.
        if (cls & STMT_OTHER) continue;
        // 256 bytes hold every name in the table; LongNamesWhole sizes its buffer from the text
        // instead.
        char buffer[256];
        // head_name gets the class just computed along with the text. A classified head with no
        // name, such as a bare "namespace ", "typedef struct " or a lambda variable, must give
        // null.
        const char *name = head_name(c.d_text, cls, buffer);
        EXPECT_STREQ(name, c.d_name) << '"' << c.d_text << '"';
    }
}

// declarator_names writes each declared name in the text into its own caller buffer, up to the
// count given, and returns how many it wrote. It passes over pointers, attributes and a leading
// typedef with its type, so "typedef struct x X, *PX" yields X and PX.
TEST(Head, DeclaratorNames) {
    struct {
        const char *d_text;
        std::string d_names;  // joined by '|'
    } cases[] = {
        {"node_t", "node_t"},
        {"node_t, *node_p", "node_t|node_p"},
        {"__attribute__ ((packed)) pkt_t", "pkt_t"},
        {"typedef struct x X, *PX", "X|PX"},
        {"typedef void (*cb_t) (int, int), (*cb2_t) (void)", "cb_t|cb2_t"},
        {"", ""},
    };
    for (const auto &c : cases) {
        // Four rooms of 256 bytes; the array of pointers is what declarator_names fills, limited
        // to 4 names.
        char rooms[4][256];
        char *const names[4] = {rooms[0], rooms[1], rooms[2], rooms[3]};
        int n = declarator_names(c.d_text, names, 4);
        std::string joined;
        // Names are joined with '|', so an empty text, giving 0 names, must join to the empty
        // string.
        for (int i = 0; i < n; ++i) joined += (i ? "|" : "") + std::string(names[i]);
        EXPECT_EQ(joined, c.d_names) << '"' << c.d_text << '"';
    }
}

// Names of any length come out whole, from every kind of head.
TEST(Head, LongNamesWhole) {
    // A 600-byte name is longer than the 256-byte buffers above. The buffer here is the text size
    // plus one, which suffices because the name lies inside the text.
    const std::string name(600, 'N');
    const std::string texts[] = {"int " + name + " (void) ", "struct " + name + " ", "namespace " + name + " ",
                                 "typedef int " + name + " "};
    // Classes are given directly instead of classified, so head_name reads each kind of head by
    // its own class.
    const int classes[] = {STMT_FUNCTION, STMT_STRUCT, STMT_NAMESPACE, STMT_TYPEDEF};
    for (int i = 0; i < 4; ++i) {
        std::vector<char> buffer(texts[i].size() + 1);
        ASSERT_NE(head_name(texts[i].c_str(), classes[i], buffer.data()), nullptr) << texts[i];
        // Only the first 12 bytes of the text go into the failure message, to keep it short.
        EXPECT_EQ(std::string(buffer.data()), name) << texts[i].substr(0, 12);
    }
}

TEST(Head, LeadAndLine) {
    // An access label before the head is dropped.
    EXPECT_STREQ(head_text("public: int f () "), "int f () ");
    EXPECT_STREQ(head_text("template <class T> class C "), "class C ");
    EXPECT_STREQ(head_text("static int f () "), "static int f () ");  // the head's own words stay
}

TEST(Head, UnclosedGroupsAreNoHeads) {
    // Each text stops inside an open parenthesis, angle, attribute bracket or operator name, so
    // any scan for the closing part reaches the end of the text.
    const char *texts[] = {"int f (int a ", "template <class T ", "[[x ", "struct S<T ", "operator", "~",
                           "int operator", "__attribute__ ((x) "};
    for (const char *t : texts) {
        char buffer[256];
        // With '{' as the ending byte, none of these may be taken for a function head.
        int cls = classify_statement(t, '{');
        EXPECT_NE(cls, STMT_FUNCTION) << t;
        // The class is forced to STMT_FUNCTION so the name scan runs even on heads the classifier
        // rejected.
        head_name(t, STMT_FUNCTION, buffer);  // must not read past the text
    }
}

}  // namespace
