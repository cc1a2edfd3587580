#!/usr/bin/env bash
# Neovim's own LSP client against zephyr-elk --lsp, on a copy of the example
# tree and on a small C++ tree: the server writes the missing tags files at
# start, and the client gets definitions, references, the callers and
# callees, document and workspace symbols and hover, each compared with
# what it must be.
set -u
bin=$(cd "$1" && pwd)/zephyr-elk
src=$(cd "$(dirname "$0")/../.." && pwd)
command -v nvim >/dev/null || { echo "nvim not installed: skipped"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
mkdir -p "$HOME"
fail=0

# session TREE: runs the requests of $tmp/requests, compares with $tmp/expected.
session() {
    local root=$1
    ZK_BIN=$bin ZK_ROOT=$root ZK_REQUESTS=$tmp/requests ZK_OUT=$tmp/got \
        timeout 120 nvim --headless -u NONE -i NONE -c "luafile $src/tests/e2e/lsp/nvim_session.lua" \
        </dev/null >/dev/null 2>&1
    if ! diff -u "$tmp/expected" "$tmp/got"; then
        echo "--- differs in $(basename "$root")"
        fail=1
    fi
}

mkdir -p "$tmp/c"
cp -a "$src/examples/tree/." "$tmp/c/"
cat > "$tmp/requests" <<'REQ'
definition main.c 15 13
definition main.c 16 10
references main.c 6 13
declarations main.c 6 13
hover main.c 22 18
symbols main.c
symbols shapes.h
workspace area
workspace SHAPE
incoming shapes.c 2 6
outgoing main.c 11 6
incoming main.c 22 3
REQ
cat > "$tmp/expected" <<'EXP'
definition main.c 15 13
  shapes.c 2:4-14
definition main.c 16 10
  main.c 6:11-16
references main.c 6 13
  main.c 16:8-13
declarations main.c 6 13
  main.c 6:11-16
  main.c 16:8-13
hover main.c 22 18
  ```cpp
  int area_sum (struct shape *s, int n)
  ```
  main.c:12
  range 22:16-24
symbols main.c
  MAX kind 14 4:0-41 name 4:8-11
  clamp kind 12 6:0-9:1 name 6:11-16
  area_sum kind 12 11:0-17:1 name 11:4-12
  main kind 12 19:0-24:1 name 19:4-8
symbols shapes.h
  SHAPES_H kind 14 1:0-16 name 1:8-16
  shape kind 23 3:0-6:2 name 3:7-12
  shape_t kind 26 8:0-29 name 8:21-28
workspace area
  area_sum kind 12 main.c 11:0-0
workspace SHAPE
  SHAPES_H kind 14 shapes.h 1:0-0
  shape kind 23 shapes.h 3:0-0
  shape_t kind 26 shapes.h 8:0-0
  shape_area kind 12 shapes.c 2:0-0
incoming shapes.c 2 6
  item shape_area kind 12 shapes.c 2:0-5:1 name 2:4-14
    area_sum kind 12 main.c 11:0-17:1 name 11:4-12 at 15:11-21
outgoing main.c 11 6
  item area_sum kind 12 main.c 11:0-17:1 name 11:4-12
    shape_area kind 12 shapes.c 2:0-5:1 name 2:4-14 at 15:11-21
    clamp kind 12 main.c 6:0-9:1 name 6:11-16 at 16:8-13
incoming main.c 22 3
  item printf kind 12 main.c 22:1-7 name 22:1-7
    main kind 12 main.c 19:0-24:1 name 19:4-8 at 22:1-7
EXP
session "$tmp/c"

mkdir -p "$tmp/cxx"
cat > "$tmp/cxx/shape.hpp" <<'SRC'
#pragma once

namespace geo {

class Shape {
public:
    virtual ~Shape() {}
    virtual double area() = 0;
};

class Circle : public Shape {
public:
    explicit Circle(double radius) : m_radius(radius) {}
    double area() override;
    double scaled(double factor)
    {
        return area() * factor;
    }

private:
    double m_radius;
};

}  // namespace geo
SRC
cat > "$tmp/cxx/shape.cpp" <<'SRC'
#include "shape.hpp"

namespace geo {

static double square(double v)
{
    return v * v;
}

double Circle::area()
{
    return 3.14159 * square(m_radius);
}

}  // namespace geo

double total_area(geo::Shape &a, geo::Shape &b)
{
    return a.area() + b.area();
}

static double
cube(double v)
{
    return v * square(v);
}
SRC
cat > "$tmp/requests" <<'REQ'
definition shape.cpp 11 22
definition shape.hpp 16 17
symbols shape.hpp
symbols shape.cpp
references shape.cpp 18 15
workspace circle
hover shape.cpp 11 22
outgoing shape.cpp 9 18
incoming shape.cpp 4 16
REQ
cat > "$tmp/expected" <<'EXP'
definition shape.cpp 11 22
  shape.cpp 4:14-20
definition shape.hpp 16 17
  shape.cpp 9:15-19
symbols shape.hpp
  geo kind 3 2:0-23:19 name 2:10-13
    Shape kind 5 4:0-8:2 name 4:6-11
    Circle kind 5 10:0-21:2 name 10:6-12
      scaled kind 12 14:0-17:5 name 14:11-17
symbols shape.cpp
  geo kind 3 2:0-14:19 name 2:10-13
    square kind 12 4:0-7:1 name 4:14-20
    Circle::area kind 12 9:0-12:1 name 9:7-19
  total_area kind 12 16:0-19:1 name 16:7-17
  cube kind 12 21:0-25:1 name 22:0-4
references shape.cpp 18 15
  shape.cpp 18:13-17
  shape.cpp 18:24-28
  shape.hpp 16:15-19
workspace circle
  Circle kind 5 shape.hpp 10:0-0
  Circle::area kind 12 shape.cpp 9:0-0
hover shape.cpp 11 22
  ```cpp
  static double square (double v)
  ```
  shape.cpp:5
  range 11:21-27
outgoing shape.cpp 9 18
  item Circle::area kind 12 shape.cpp 9:0-12:1 name 9:7-19
    square kind 12 shape.cpp 4:0-7:1 name 4:14-20 at 11:21-27
incoming shape.cpp 4 16
  item square kind 12 shape.cpp 4:0-7:1 name 4:14-20
    Circle::area kind 12 shape.cpp 9:0-12:1 name 9:7-19 at 11:21-27
    cube kind 12 shape.cpp 21:0-25:1 name 22:0-4 at 24:15-21
EXP
session "$tmp/cxx"
exit $fail
