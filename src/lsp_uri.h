// File URIs of the language server and the paths of the tree they name:
// percent-decoding and -encoding, the tree's root (an absolute path without
// a trailing slash), and the paths the tags files hold ("./dir/file" for a
// discovered file). A URI that is not file: or lies outside the root names
// no path of the tree.
#pragma once
#include <string>

// The root is the working directory unless set.
void set_tree_root(const std::string &absolute);
const std::string &tree_root();
// The decoded, lexically normalised absolute path of a file: URI; false for
// other schemes, a relative path, a bad escape or an encoded zero byte.
bool path_of_uri(const std::string &uri, std::string *path);
// "./" and the path below the root; false outside the root.
bool tree_path_of_uri(const std::string &uri, std::string *path);
// The URI of a path as a tags file holds it (relative to the root or absolute).
std::string uri_of_tree_path(const std::string &path);
// A path without its leading "./", so that "./a.c" and "a.c" compare equal.
const char *plain_tree_path(const char *path);
// "." and ".." removed, doubled slashes joined. REQUIRES: path is absolute.
std::string normal_path(const std::string &path);
