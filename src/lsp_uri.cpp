/*
 * Translates between the client's file: URIs and paths as the tags files hold them. path_of_uri
 * percent-decodes a URI and lexically normalises its absolute path; tree_path_of_uri makes that
 * path relative to the tree root, and falls back to realpath on both sides when the lexical
 * comparison fails. uri_of_tree_path goes the other way: it resolves relative paths against the
 * root and percent-encodes every byte except unreserved ones and '/'. The root is a cached,
 * normalised absolute path, which is the working directory when it was never set.
 */
#include "lsp_uri.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

// Empty until set or first read; set_tree_root normalises it, so it never ends in a slash unless
// it is "/".
static std::string g_root;

void set_tree_root(const std::string &absolute) { g_root = normal_path(absolute); }

// The working directory is read at the first call, not at start-up, so a chdir made before that
// call counts; after that the cached value stays.
const std::string &tree_root() {
    if (g_root.empty()) {
        char *cwd = getcwd(nullptr, 0);
        g_root = cwd ? normal_path(cwd) : "/";
        free(cwd);
    }
    return g_root;
}

// Example: "/a//b/./c/../d" splits into a, (empty), b, ".", c, "..", d and gives "/a/b/d"; ".." at
// the top is ignored, an empty result becomes "/", and "x/y" comes back as "/x/y".
std::string normal_path(const std::string &path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(i, slash - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = slash + 1;
    }
    std::string out;
    for (const std::string &part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool path_of_uri(const std::string &uri, std::string *path) {
    static const char scheme[] = "file:";
    // The scheme is matched without regard to case, as URI schemes are case-insensitive.
    if (uri.size() < 5 || strncasecmp(uri.c_str(), scheme, 5) != 0) return false;
    size_t p = 5;
    // file:///path, file://localhost/path or file:/path.
    if (uri.compare(p, 2, "//") == 0) {
        size_t slash = uri.find('/', p + 2);
        if (slash == std::string::npos) return false;
        std::string host = uri.substr(p + 2, slash - p - 2);
        // Any other host names another machine's file, for which there is no local path.
        if (!host.empty() && host != "localhost") return false;
        p = slash;
    }
    std::string decoded;
    for (; p < uri.size(); ++p) {
        char c = uri[p];
        // Query and fragment are not part of the path.
        if (c == '?' || c == '#') break;
        if (c == '%') {
            // A '%' needs two hex digits after it; a short or bad escape, or "%00", which would
            // put a zero byte into a C path, fails the whole URI, while "%20" decodes to a space.
            int high = p + 2 < uri.size() ? hex_value(uri[p + 1]) : -1;
            int low = high >= 0 ? hex_value(uri[p + 2]) : -1;
            if (low < 0 || (high == 0 && low == 0)) return false;
            decoded += (char)(high * 16 + low);
            p += 2;
        } else {
            decoded += c;
        }
    }
    // Only absolute paths are accepted, so "file:foo" fails.
    if (decoded.empty() || decoded[0] != '/') return false;
    *path = normal_path(decoded);
    return true;
}

// The part of path below root, or false.
static bool below(const std::string &path, const std::string &root, std::string *rest) {
    // Below "/", every absolute path lies inside; "/" itself gives an empty rest and false.
    if (root == "/") {
        *rest = path.substr(1);
        return !rest->empty();
    }
    // The byte after root must be '/', so root "/src" does not take "/srcx/a", and the root itself
    // is not below itself.
    if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
        return false;
    *rest = path.substr(root.size() + 1);
    return true;
}

bool tree_path_of_uri(const std::string &uri, std::string *path) {
    std::string absolute, rest;
    if (!path_of_uri(uri, &absolute)) return false;
    if (!below(absolute, tree_root(), &rest)) {
        // The client may name the tree through a link, or the root may be one.
        char *real = realpath(absolute.c_str(), nullptr);
        char *real_root = realpath(tree_root().c_str(), nullptr);
        // The resolved root is normalised again; a path that does not exist has no realpath and
        // fails.
        bool inside = real && real_root && below(real, normal_path(real_root), &rest);
        free(real);
        free(real_root);
        if (!inside) return false;
    }
    *path = "./" + rest;
    return true;
}

// Skips repeated "./" prefixes and the slashes after each: "././/a.c" gives "a.c".
const char *plain_tree_path(const char *path) {
    while (path[0] == '.' && path[1] == '/') {
        path += 2;
        while (*path == '/') ++path;
    }
    return path;
}

std::string uri_of_tree_path(const std::string &path) {
    // An empty path, whose [0] is the string's terminating zero, resolves to the root itself.
    std::string absolute = path[0] == '/' ? normal_path(path) : normal_path(tree_root() + "/" + path);
    static const char digits[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Unreserved bytes and '/' pass through; every other byte, each byte of a multibyte UTF-8
    // character included, becomes %XX in upper-case hex, so a space gives "%20".
    for (unsigned char c : absolute) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += (char)c;
        } else {
            uri += '%';
            uri += digits[c >> 4];
            uri += digits[c & 15];
        }
    }
    return uri;
}
