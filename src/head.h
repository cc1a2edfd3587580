// Definition heads of condensed C and C++ statements: which ones declare a
// function, a class, structure, union, enum, namespace or typedef, and the
// name they declare. One pass of prefix tests, word and parenthesis counts
// over the statement; nothing is parsed. Stateless; texts are not changed.
#pragma once

// The class of a statement ended by '{' or ';' where the head rules decide
// it (STMT_FUNCTION, STMT_CLASS, ...); 0 leaves it to the general rules. A
// bare NAME (...) head ended by '{' is STMT_CALL: only the enclosing class's
// own name makes it a constructor.
int classify_head(const char *text, char end);
// The name that a statement of class cls (from classify_statement) declares,
// into buffer: operator==, ~C, A::B::f, the alias of using
// N = T, the name of typedef void (*name) (int); null when it has none.
char *head_name(const char *text, int cls, char *buffer);
// The names declared by a statement ended by ';' that follows a typedef'd
// body ("name, *pointer_name") or is a typedef: each part between commas
// outside brackets gives one. Returns how many were written (at most max).
int declarator_names(const char *text, char *const *names, int max);
// The word of a bare NAME (...) head, for the constructor test; null when
// the statement is not one.
char *bare_head_word(const char *text, char *buffer);
// Where the head proper begins, after access labels and template clauses:
// its line is the tag's line.
const char *head_text(const char *text);
