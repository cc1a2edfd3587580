// The language server (--lsp): LSP 3.17 over standard input and output in
// the root of a tree. Reads framed JSON-RPC messages, answers each method
// from one table, and keeps "./tags" and "./call_tags" current with
// background rebuilds. Returns the exit status: 0 after shutdown and exit
// or at the end of input, 1 for an exit without shutdown.
#pragma once

int lsp_serve(const char *argv0);
