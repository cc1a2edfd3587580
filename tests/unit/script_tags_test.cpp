#include "script_tags.h"

#include <gtest/gtest.h>

#include <string>

#include "script_fixture.h"

struct TagCase {
    const char *source, *tags;
};

template <typename Extractor>
static void expect_tags(Extractor extractor, const char *file_name, const TagCase *cases, size_t n) {
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(tags_of(extractor, file_name, cases[i].source), cases[i].tags) << cases[i].source;
}
#define EXPECT_TAGS(extractor, file_name, cases) \
    expect_tags(extractor, file_name, cases, sizeof cases / sizeof cases[0])

TEST(PerlTags, PackagesAndSubsAtFileLevel) {
    const TagCase cases[] = {
        {"package Foo::Bar;\n", "Bar\tF\t1\t; p\nFoo::Bar\tF\t1\t; p\n"},
        {"package Foo;\nsub Foo::bar {\n}\nsub new($$) {\n  return 1;\n}\n",
         "Foo\tF\t1\t; p\nFoo::bar\tF\t2\t; f\nbar\tF\t2\t; f\nnew\tF\t4\t; f\n"},
        // A forward declaration is no definition.
        {"x;\n{\n  package Inner;\n  sub inner {\n  }\n}\nsub fwd;\nsub after\n{\n}\n",
         "Inner\tF\t3\t; p\ninner\tF\t4\t; f\nafter\tF\t9\t; f\n"},
        {"sub a {\n  if ($x) {\n    f();\n  }\n}\nsub b { }\n", "a\tF\t1\t; f\nb\tF\t6\t; f\n"},
        // No name, no tag.
        {"sub {\n}\npackage ;\npackage Foo::;\n", "Foo::\tF\t4\t; p\n"},
        {"sub carriage\r\n{\r\n}\r\n", "carriage\tF\t2\t; f\n"},
        // Attributes are no part of the name.
        {"sub lv : lvalue {\n}\nsub Foo::m :method {\n}\nsub p :prototype($) {\n}\n",
         "lv\tF\t1\t; f\nFoo::m\tF\t3\t; f\nm\tF\t3\t; f\np\tF\t5\t; f\n"},
        {"", ""},
    };
    EXPECT_TAGS(perl_tags, "a.pm", cases);
}

// Definitions at any depth: in blocks, BEGIN blocks, package blocks and
// other subs; prototypes that hold a ';'; versions after package names.
TEST(PerlTags, SubsAndPackagesAtAnyDepth) {
    const TagCase cases[] = {
        {"{\n  package Foo;\n  sub bar {\n  }\n}\nBEGIN {\n  sub early { 1 }\n}\n",
         "Foo\tF\t2\t; p\nbar\tF\t3\t; f\nearly\tF\t7\t; f\n"},
        {"package Block::Name 1.2 {\n  sub inside {\n  }\n}\npackage Ver 0.01;\n",
         "Name\tF\t1\t; p\nBlock::Name\tF\t1\t; p\ninside\tF\t2\t; f\nVer\tF\t5\t; p\n"},
        {"sub f($;$) {\n}\nsub g(\\@;$) : lvalue {\n}\nsub decl($;$);\nsub h ($) { }\n",
         "f\tF\t1\t; f\ng\tF\t3\t; f\nh\tF\t6\t; f\n"},
        {"sub outer {\n  sub inner_named { }\n  my $anon = sub { 1 };\n}\n",
         "outer\tF\t1\t; f\ninner_named\tF\t2\t; f\n"},
        // A hash key or a variable after the keyword names nothing.
        {"f({package => $x});\nsub $name {\n}\n", ""},
    };
    EXPECT_TAGS(perl_tags, "a.pm", cases);
}

// Each form that used to put the tokenizer off (and with it every later
// line) is followed by a sub that must be found on its own line.
TEST(PerlTags, SubsAfterEveryLiteralForm) {
    // Each literal holds a lone '"' and '{': were it read as code, the
    // quote would swallow the sub after it.
    const char *forms[] = {
        "my @w = split ' ', $line; my $x = '\"{';\n",
        "my %h = map { $_ => 1 } qw(a \"{ b);\n",
        "my $q = q{a \"{ b}}; my $qq = qq{a \"{ b}};\n",
        "my $re = qr/[\"{]/; my $m = m#\"{#;\n",
        "if ($x and /\"{/) { }\n",
        "my @f = split /\"{/, $s;\n",
        "$s =~ s{a}\n  {\"\\{}gx;\n",
        "$s =~ tr/\"{/}/; $t =~ y/\"{//d;\n",
        "$s =~ m{\n  \\{ \" # brace\n}x;\n",
        "$s =~ /\n  { \" # brace\n/x;\n",
        "print <<\"EOT\";\n\"{\nEOT\n",
        "print <<~EOT;\n  \"{\n  EOT\n",
        "print <<EOT; f({\n\"{\nEOT\n});\n",
        "my $r = \\\"{\";\n",
        "my $c = `echo \\\"{`;\n",
        "x();\n=head1 \"{\n\n=cut\n",
        "$x = $y // 2; $z = $h{a} / 2; $w = $q // '\"';\n",
    };
    for (const char *form : forms) {
        std::string source = std::string("sub before {\n}\n") + form + "sub after {\n}\n";
        int after_line = 3;
        for (const char *p = form; *p; ++p) after_line += *p == '\n';
        EXPECT_EQ(tags_of(perl_tags, "a.pl", source),
                  "before\tF\t1\t; f\nafter\tF\t" + std::to_string(after_line) + "\t; f\n")
            << form;
    }
}

TEST(PerlTags, LinesAfterHereDocumentsAndPod) {
    const TagCase cases[] = {
        {"my $t = <<EOT;\nsub not_code {\nEOT\nsub after {\n}\n", "after\tF\t4\t; f\n"},
        {"print <<\"A\";\nx\nA\nprint <<'B' if $x;\ny\nB\nsub f {\n}\n", "f\tF\t7\t; f\n"},
        {"1;\n=pod\n\nsub in_pod {\n}\n\n=cut\nsub g {\n}\n", "g\tF\t8\t; f\n"},
        {"#!/usr/bin/perl\n# sub commented {\nmy $re = qr/x/; $s =~ s{a}{b}g;\nsub h { 1 }\n", "h\tF\t4\t; f\n"},
        {"my $n = 1 << 2;\n\nsub shifted {\n}\n", "shifted\tF\t3\t; f\n"},
    };
    EXPECT_TAGS(perl_tags, "a.pl", cases);
}

// The tokenizer's line map and the walker's statement ends stay in step:
// ends escaped by a backslash, a backslash before a blank and an end at the
// very start of the file.
TEST(PerlTags, LineMapStaysInStepWithTheStatements) {
    const TagCase cases[] = {
        {"x\\;\ny;\nsub f {\n}\n", "f\tF\t3\t; f\n"},
        {"{\n}\nsub g {\n}\n", "g\tF\t3\t; f\n"},
        {"$s =~ s{\n  ( \\ {4} | \\t )*\n}{x}x;\nsub h {\n}\n", "h\tF\t4\t; f\n"},
        {"print \\<<E;\nE\nsub i {\n}\n", "i\tF\t3\t; f\n"},
    };
    EXPECT_TAGS(perl_tags, "a.pl", cases);
}

TEST(PythonTags, DefsAndClassesWithTheirLines) {
    const TagCase cases[] = {
        {"class A(B):\n    def m(self):\n        pass\n", "A\tF\t1\t; c\nm\tF\t2\t; f\n"},
        {"class Plain:\n\tdef  spaced (x): pass\n", "Plain\tF\t1\t; c\nspaced\tF\t2\t; f\n"},
        {"async def f():\n    pass\n@decorator\ndef g(): pass\nasync  def\th(): pass\nasyncdef x(): pass\n",
         "f\tF\t1\t; f\ng\tF\t4\t; f\nh\tF\t5\t; f\n"},
        // A docstring of five lines leaves the lines after it right.
        {"def f():\n    \"\"\"One\n    two\n    three: x\n    four\n    five\"\"\"\n    pass\ndef g():\n",
         "f\tF\t1\t; f\ng\tF\t8\t; f\n"},
        {"x = '''\ndef fake():\n'''\ns = \"def also_fake():\"\ndef real(): pass\n", "real\tF\t5\t; f\n"},
        // No name after the keyword, no tag.
        {"def (x):\ndef :\nclass :\n", ""},
        {"class CR:\r\ndef f\r\n", "CR\tF\t1\t; c\nf\tF\t2\t; f\n"},
        // The last line without a line feed or colon is not a statement.
        {"x = 1\ndef last()", ""},
        {"", ""},
    };
    EXPECT_TAGS(python_tags, "a.py", cases);
}

TEST(JavaTags, PackagesClassesAndTopLevelMethods) {
    const TagCase cases[] = {
        {"package com.example;\n"
         "public class Foo<T> extends Bar implements Baz, Qux {\n"
         "    private int a;\n"
         "    public Foo(int a) {\n"
         "    }\n"
         "    @Override\n"
         "    public static void run(String[] args) throws Exception {\n"
         "        if (a) {\n"
         "        }\n"
         "    }\n"
         "    static class Inner {\n"
         "        void nested() {\n"
         "        }\n"
         "    }\n"
         "}\n",
         "com.example\tF\t1\t; p\nFoo\tF\t2\t; c\nFoo\tF\t4\t; f\nrun\tF\t7\t; f\nInner\tF\t11\t; c\n"
         "nested\tF\t12\t; f\n"},
        {"/* class Commented { */\nfinal class Last\n{\n}\n", "Last\tF\t3\t; c\n"},
        {"class extends X {\n}\n", ""},
        // The parentheses of an annotation are not the method's.
        {"class A {\n  @SuppressWarnings(\"unchecked\") @Deprecated\n  public void m(int a) {\n  }\n"
         "  @a.b.C(x = (1)) int n() {\n  }\n  public final <T> T[] toArray(T[] a) {\n  }\n}\n",
         "A\tF\t1\t; c\nm\tF\t3\t; f\nn\tF\t5\t; f\ntoArray\tF\t7\t; f\n"},
        // Type parameters are not part of the name.
        {"class Pair <K, V extends Comparable<V>> {\n}\n", "Pair\tF\t1\t; c\n"},
    };
    EXPECT_TAGS(java_tags, "A.java", cases);
}

// Types at any depth, each with its own letter, and the methods of every
// named type's body, those without a body included.
TEST(JavaTags, NestedTypesAndBodilessMethods) {
    const TagCase cases[] = {
        {"interface I {\n  void m();\n  default int d() {\n  }\n}\n", "I\tF\t1\t; i\nm\tF\t2\t; f\nd\tF\t3\t; f\n"},
        {"abstract class A {\n  abstract void abs(int x);\n  native int nat();\n  int f;\n}\n",
         "A\tF\t1\t; c\nabs\tF\t2\t; f\nnat\tF\t3\t; f\n"},
        // Enum constants are no methods, with or without a body; the enum's
        // methods follow its first ';'.
        {"public enum E {\n  X(1) {\n    void inX() {\n    }\n  },\n  Y(2);\n  E(int v) {\n  }\n}\n",
         "E\tF\t1\t; g\nE\tF\t7\t; f\n"},
        {"enum Plain { A, B }\n", "Plain\tF\t1\t; g\n"},
        {"record Point<T>(int x, T y) implements I {\n  Point {\n  }\n  int x() {\n  }\n}\n",
         "Point\tF\t1\t; c\nx\tF\t4\t; f\n"},
        {"public @interface Ann {\n  String value() default \"\";\n}\n", "Ann\tF\t1\t; c\nvalue\tF\t2\t; f\n"},
        // An annotation array ends a statement at its '{'.
        {"@Target({METHOD, FIELD})\n@Retention(RUNTIME) public @interface Flag {\n}\n", "Flag\tF\t2\t; c\n"},
        {"class O {\n  static class P {\n    interface Q {\n      int deep();\n    }\n  }\n}\n",
         "O\tF\t1\t; c\nP\tF\t2\t; c\nQ\tF\t3\t; i\ndeep\tF\t4\t; f\n"},
        // Initialisers and anonymous classes are no methods, and nothing in
        // a method's body is looked at (a local class neither).
        {"class B {\n  Runnable r = new Runnable() {\n    public void run() {\n    }\n  };\n"
         "  Object o = f(x);\n  static {\n    init();\n  }\n  void g() {\n    h();\n"
         "    Object p = new Object() {\n      void anon() {\n      }\n    };\n"
         "    class Local {\n      void lm() {\n      }\n    }\n  }\n}\n",
         "B\tF\t1\t; c\ng\tF\t10\t; f\n"},
        {"class C {\n  public @Nullable String f() {\n  }\n  int []g() {\n  }\n}\n",
         "C\tF\t1\t; c\nf\tF\t2\t; f\ng\tF\t4\t; f\n"},
    };
    EXPECT_TAGS(java_tags, "A.java", cases);
    int result = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(tags_of([](const char *, FILE *out) { return java_tags("/nonexistent/zk/A.java", out); }, "A.java",
                      "", &result),
              "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
}

TEST(GoTags, FuncsAndTypes) {
    const TagCase cases[] = {
        {"package main\n\nfunc main() {\n}\n", "main\tF\t3\t; f\n"},
        {"func (r *Reader) Read(p []byte) (int, error) {\n", "Read\tF\t1\t; f\n"},
        {"type Point struct {\n\tX int\n}\n", "Point\tF\t1\t; t\n"},
        // The keyword decides: a type line holding "func" is a type.
        {"type HandlerFunc func(w Writer)\n", "HandlerFunc\tF\t1\t; t\n"},
        {"type funcval struct {\n\tfn uintptr\n}\n", "funcval\tF\t1\t; t\n"},
        {"type T struct{}\r\n", "T\tF\t1\t; t\n"},
        {"\tfunc indented() {}\nfunc\ttabbed() {}\n", "indented\tF\t1\t; f\ntabbed\tF\t2\t; f\n"},
        // A receiver not closed on its line gives no tag.
        {"func (r *T\n) M() {}\n", ""},
        {"// func commented() {}\nfunctional := 1\nx := f // func tail()\n", ""},
    };
    EXPECT_TAGS(go_tags, "a.go", cases);
}

// Each member of a type group is a type; names end before type
// parameters; raw strings and block comments hold no definitions.
TEST(GoTags, GroupsGenericsAndRawStrings) {
    const TagCase cases[] = {
        {"type (\n\tA int // x\n\tB = C\n\tS struct {\n\t\tField int\n\t\tg func()\n\t}\n\t// note\n)\ntype D int\n",
         "A\tF\t2\t; t\nB\tF\t3\t; t\nS\tF\t4\t; t\nD\tF\t10\t; t\n"},
        {"type (t0 t; t1 t\n\tt2 t)\nvar (\n\tv int\n)\ntype ()\n", "t0\tF\t1\t; t\nt1\tF\t1\t; t\nt2\tF\t2\t; t\n"},
        {"func Map[K comparable, V any](m map[K]V) {\ntype List[T any] struct {\nfunc (l *List[T]) Push(v T) {\n",
         "Map\tF\t1\t; f\nList\tF\t2\t; t\nPush\tF\t3\t; f\n"},
        {"var s = `\nfunc inRaw() {\ntype InRaw int\n`\nfunc after() {\n", "after\tF\t5\t; f\n"},
        {"/*\nfunc inComment() {\n  x := `\n*/\nfunc after() {\n", "after\tF\t5\t; f\n"},
        {"var q = \"`\" + '`' // `\nfunc kept() {\n", "kept\tF\t2\t; f\n"},
        // A group left open ends at the next declaration.
        {"type (\n\tA int\nfunc f() {\n", "A\tF\t2\t; t\nf\tF\t3\t; f\n"},
    };
    EXPECT_TAGS(go_tags, "a.go", cases);
}

TEST(LuaTags, Functions) {
    const TagCase cases[] = {
        // A name through a table is written whole and by its last part.
        {"function M.foo(a)\nend\n", "M.foo\tF\t1\t; f\nfoo\tF\t1\t; f\n"},
        {"function M:bar(a)\nend\n", "M:bar\tF\t1\t; f\nbar\tF\t1\t; f\n"},
        {"function a.b.c()\n  function inner ()\n", "a.b.c\tF\t1\t; f\nc\tF\t1\t; f\ninner\tF\t2\t; f\n"},
        {"local function hidden()\n  local   function   spaced  (a) end\n",
         "hidden\tF\t1\t; f\nspaced\tF\t2\t; f\n"},
        {"x = function() end\nlocal y = function (a)\nM.z = function(a)\nif a then function t() end end\n",
         "x\tF\t1\t; f\ny\tF\t2\t; f\nM.z\tF\t3\t; f\nz\tF\t3\t; f\nt\tF\t4\t; f\n"},
        // A function made by a call is named by the assignment.
        {"local add = (function()\nS.int = P.map(p, function(v)\n",
         "add\tF\t1\t; f\nS.int\tF\t2\t; f\nint\tF\t2\t; f\n"},
        // No name, or none that may be written; nothing from comments and strings.
        {"function noparen\nfunction (x)\nfoo(function() end)\nreturn function() end\nM[\"k\"] = function() end\n"
         "-- function commented() end\ns = \"function instring() end\"\nif a == function() end then\n", ""},
    };
    EXPECT_TAGS(lua_tags, "a.lua", cases);
}

// Long comments and strings may run over lines; nothing in them is a tag.
TEST(LuaTags, LongCommentsAndStrings) {
    const TagCase cases[] = {
        {"--[[\nfunction in_comment() end\n]] function after() end\n", "after\tF\t3\t; f\n"},
        {"--[==[\n]]\nfunction still_comment() end\n]==]\nlocal s = [[\nfunction in_string()\n]]\n"
         "function last() end\n",
         "last\tF\t8\t; f\n"},
        {"local t = a[b[1]] function f() end --[[ one line ]] function g() end\nx = [=[ ]] ]=] function h() end\n",
         "f\tF\t1\t; f\nh\tF\t2\t; f\n"},
    };
    EXPECT_TAGS(lua_tags, "a.lua", cases);
}

TEST(PhpTags, FunctionsAndClasses) {
    const TagCase cases[] = {
        {"<?php\nclass Foo {\n    public static function make($x) {\n", "Foo\tF\t2\t; c\nmake\tF\t3\t; f\n"},
        {"<?php\nabstract class Bar extends Base {\n\tprivate\tfunction\ttabbed() {}\n",
         "Bar\tF\t2\t; c\ntabbed\tF\t3\t; f\n"},
        {"<?php\nfinal class Baz implements I, J {\n$f = function ($x) {\n// function slashed() {\n",
         "Baz\tF\t2\t; c\n"},
        {"<?php\n# function hashed() {\n#[Attr]\nfunction noparen\r\nfunction crlf()\r\n",
         "noparen\tF\t4\t; f\ncrlf\tF\t5\t; f\n"},
    };
    EXPECT_TAGS(php_tags, "a.php", cases);
}

// The declarations of modern PHP, each with its letter, and nothing from
// text that is no code.
TEST(PhpTags, ModernDeclarationsAndNoCode) {
    const TagCase cases[] = {
        {"<?php\nnamespace App\\Models;\nnamespace Other {\n}\n",
         "App\\Models\tF\t2\t; n\nModels\tF\t2\t; n\nOther\tF\t3\t; n\n"},
        {"<?php\nfunction &ref($a) {}\nreadonly class Ro {}\ninterface Iface extends A {}\ntrait Tr {}\n"
         "enum Suit: string {\n  abstract protected function abs();\n",
         "ref\tF\t2\t; f\nRo\tF\t3\t; c\nIface\tF\t4\t; i\nTr\tF\t5\t; c\nSuit\tF\t6\t; g\nabs\tF\t7\t; f\n"},
        {"<html> class Html function inhtml() </html>\n<?php $x = \"function instr() {}\"; ?>\n"
         "<p>function after_close()</p><?php function back() {} ?>\n",
         "back\tF\t3\t; f\n"},
        {"<?php\n/* function incomment() {}\n   class InComment {} */ function real() {}\n"
         "$s = 'it\\'s function q() {\n  function multi_line_string() {}';\n"
         "$h = <<<EOT\nfunction inheredoc() {}\n  EOT;\n$n = <<<'N'\nclass InNowdoc {}\nN;\n"
         "echo Foo::class; $c = new class {};\nfunction last() {}\n",
         "real\tF\t3\t; f\nlast\tF\t13\t; f\n"},
        {"<?php\nclass F { public function __invoke($x) {} }\ninterface I\n", "F\tF\t2\t; c\n__invoke\tF\t2\t; f\nI\tF\t3\t; i\n"},
        {"<?php\nuse function App\\helper;\n  use  function  other;\nfunction used() {}\n", "used\tF\t4\t; f\n"},
    };
    EXPECT_TAGS(php_tags, "a.php", cases);
}

TEST(RubyTags, DefsClassesAndModules) {
    const TagCase cases[] = {
        {"module Outer\n  class A < B\n    def self.name\n    end\n", "Outer\tF\t1\t; m\nA\tF\t2\t; c\nname\tF\t3\t; f\n"},
        {"def foo; end\ndef bar(x)\ndef baz x\n\tdef\ttabbed\n", "foo\tF\t1\t; f\nbar\tF\t2\t; f\nbaz\tF\t3\t; f\ntabbed\tF\t4\t; f\n"},
        {"  # def commented\nx = 1 # class Trailing\ndef crlf\r\n", "crlf\tF\t3\t; f\n"},
        {"def \nclass\nmodule  \n", ""},
    };
    EXPECT_TAGS(ruby_tags, "a.rb", cases);
}

// Plain names: no "self." or "Foo." before a singleton method, no "A::"
// before a class or module; visibility words before "def".
TEST(RubyTags, PlainNamesAndVisibility) {
    const TagCase cases[] = {
        {"def self.sm(x) end\ndef Foo.fm; end\ndef Doc::limit=(n)\n",
         "sm\tF\t1\t; f\nfm\tF\t2\t; f\nlimit=\tF\t3\t; f\n"},
        {"module A::B\n  class C::D::E < F\n", "B\tF\t1\t; m\nE\tF\t2\t; c\n"},
        {"private def pm(a)\nprotected def prm = 1\nmodule_function def mf\npublic def pub; end\n"
         "private_class_method def self.pcm; end\n",
         "pm\tF\t1\t; f\nprm\tF\t2\t; f\nmf\tF\t3\t; f\npub\tF\t4\t; f\npcm\tF\t5\t; f\n"},
        {"class << self\n  def in_eigen; end\nend\nprivate\nclass Struct2 < Struct.new(:a); end\n",
         "in_eigen\tF\t2\t; f\nStruct2\tF\t5\t; c\n"},
        // Here-documents and =begin/=end comments hold no definitions.
        {"usage = <<~TEXT\n  def in_heredoc\n  TEXT\ndef a; end\nsql = <<-'SQL' # <<NOT\nclass InSql\n    SQL\n"
         "x = y << z\nclass << self\n=begin\ndef in_comment\n=end\ndef b; end\n",
         "a\tF\t4\t; f\nb\tF\t13\t; f\n"},
        // Operator names that would hold a bracket, "<<" or "&" are left out.
        {"def y=(v); end\ndef ok?; end\ndef ==(o) end\ndef [](i) end\ndef <<(x) end\ndef &(o) end\n",
         "y=\tF\t1\t; f\nok?\tF\t2\t; f\n==\tF\t3\t; f\n"},
    };
    EXPECT_TAGS(ruby_tags, "a.rb", cases);
}

// The line readers read lines whole: a line far longer than any buffer
// neither splits a name nor shifts the numbers of the lines after it.
TEST(LineReaderTags, LongLinesKeepTheLineNumbers) {
    std::string long_line = "x := \"" + std::string(10000, 'a') + "\"\n";
    EXPECT_EQ(tags_of(go_tags, "a.go", long_line + "func after() {\n"), "after\tF\t2\t; f\n");
    EXPECT_EQ(tags_of(ruby_tags, "a.rb", long_line + long_line + "def after\n"), "after\tF\t3\t; f\n");
    std::string long_name(6000, 'n');
    EXPECT_EQ(tags_of(lua_tags, "a.lua", "function " + long_name + "()\n"), long_name + "\tF\t1\t; f\n");
    EXPECT_EQ(tags_of(php_tags, "a.php", "<?php\n" + long_line + "function g() {\n"), "g\tF\t3\t; f\n");
}

TEST(ScriptTags, UnreadableFilesGiveNothing) {
    int (*line_readers[])(const char *, FILE *) = {go_tags, lua_tags, php_tags, ruby_tags};
    char *data = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&data, &size);
    // Each names the file and the reason: a file passed over in silence
    // would leave the tags short with no word of it.
    const std::string missing = "can't open/mmap file /nonexistent/zk/a\nopen/mmap: No such file or directory\n";
    for (auto extractor : line_readers) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(extractor("/nonexistent/zk/a", out), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), missing);
    }
    ScratchDir dir;
    testing::internal::CaptureStderr();
    EXPECT_EQ(go_tags(dir.d_path.c_str(), out), -1);  // a directory is no source
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "can't open/mmap file " + dir.d_path + "\nopen/mmap: Is a directory\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(perl_tags("/nonexistent/zk/a.pl", out), -1);
    EXPECT_EQ(python_tags("/nonexistent/zk/a.py", out), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "No such file /nonexistent/zk/a.pl\nNo such file /nonexistent/zk/a.py\n");
    fclose(out);
    EXPECT_EQ(size, 0u);
    free(data);
}
