// Positions in source lines for the language server: the word under a
// column, a name as a whole word or a call, and UTF-16 columns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lsp_text.h"

namespace {

TEST(LspText, WordUnderAColumn) {
    const char *line = "\tx = area_sum(all, 2);";
    size_t length = strlen(line);
    struct Case {
        size_t d_at;
        const char *d_word;  // null: no word
    } cases[] = {{5, "area_sum"}, {12, "area_sum"}, {13, "area_sum"}, {1, "x"}, {2, "x"},
                 {3, nullptr},    {0, nullptr},     {length, nullptr}, {length + 1, nullptr}};
    for (const Case &c : cases) {
        size_t start, end;
        bool found = word_at(line, length, c.d_at, &start, &end);
        EXPECT_EQ(found, c.d_word != nullptr) << c.d_at;
        if (found && c.d_word) {
            EXPECT_EQ(std::string(line + start, end - start), c.d_word) << c.d_at;
        }
    }
}

TEST(LspText, NamesAsWordsAndAsCalls) {
    const char *line = "kfree_skb(kfree); kfree (p); xkfree(q); kfree";
    size_t length = strlen(line);
    EXPECT_EQ(find_word(line, length, "kfree", 5, 0, false), 10);
    EXPECT_EQ(find_word(line, length, "kfree", 5, 0, true), 18);
    EXPECT_EQ(find_word(line, length, "kfree", 5, 19, true), 40);  // at the line's end: '(' may follow below
    EXPECT_EQ(find_word(line, length, "kfree_skb", 9, 1, true), -1);
    EXPECT_EQ(find_word(line, length, "", 0, 0, false), -1);
}

TEST(LspText, Utf16Columns) {
    set_utf8_columns(false);
    // "é" is two bytes and one unit; the clef is four bytes and two units.
    std::string line = "a\xc3\xa9" "b\xf0\x9d\x84\x9e" "c";
    EXPECT_EQ(lsp_column(line.data(), line.size(), 0), 0u);
    EXPECT_EQ(lsp_column(line.data(), line.size(), 3), 2u);
    EXPECT_EQ(lsp_column(line.data(), line.size(), 8), 5u);
    EXPECT_EQ(lsp_column(line.data(), line.size(), line.size()), 6u);
    EXPECT_EQ(byte_column(line.data(), line.size(), 2), 3u);
    EXPECT_EQ(byte_column(line.data(), line.size(), 5), 8u);
    EXPECT_EQ(byte_column(line.data(), line.size(), 6), line.size());
    EXPECT_GT(byte_column(line.data(), line.size(), 7), line.size());
    set_utf8_columns(true);
    EXPECT_EQ(lsp_column(line.data(), line.size(), 8), 8u);
    EXPECT_EQ(byte_column(line.data(), line.size(), 5), 5u);
    set_utf8_columns(false);
}

}  // namespace
