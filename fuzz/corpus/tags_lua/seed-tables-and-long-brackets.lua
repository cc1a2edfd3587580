local M = {}

M.version = "0.3"

function M.map(t, f)
  local r = {}
  for k, v in pairs(t) do r[k] = f(v) end
  return r
end

function M.filter(t, pred)
  local r = {}
  for _, v in ipairs(t) do if pred(v) then r[#r + 1] = v end end
  return r
end

M.reduce = function(t, f, acc)
  for _, v in ipairs(t) do acc = f(acc, v) end
  return acc
end

M.string = {}

function M.string.trim(s)
  return (s:gsub("^%s+", ""):gsub("%s+$", ""))
end

function M.string.split(s, sep)
  local out = {}
  for piece in (s .. sep):gmatch("(.-)" .. sep) do out[#out + 1] = piece end
  return out
end

local memo = setmetatable({}, { __mode = "k" })

local function memoize(f)
  return function(x)
    local v = memo[x]
    if v == nil then v = f(x); memo[x] = v end
    return v
  end
end

M.memoize = memoize

local fib
fib = memoize(function(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end)

function M.fib(n) return fib(n) end

  local  function   indented_helper ( a , b )
    return a + b
  end

M.add = indented_helper

--[[
function M.commented_out()
end
]]

return M
