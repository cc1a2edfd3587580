// The answers of the language server, one function per LSP method: each
// reads its parameters, answers from the files on disk and the live tags
// files, and gives 0 with *result set, or RPC_INVALID_PARAMS when the
// parameters have the wrong shape. Places that name nothing of the tree
// give an empty result, never an error.
#pragma once
#include "lsp_json.h"

int answer_definition(const json &params, json *result);
int answer_references(const json &params, json *result);
int answer_hover(const json &params, json *result);
int answer_document_symbols(const json &params, json *result);
int answer_workspace_symbols(const json &params, json *result);
int answer_prepare_call_hierarchy(const json &params, json *result);
int answer_incoming_calls(const json &params, json *result);
int answer_outgoing_calls(const json &params, json *result);
// Whether hover text may be markdown (the client said so at initialize).
void set_hover_markdown(bool markdown);
