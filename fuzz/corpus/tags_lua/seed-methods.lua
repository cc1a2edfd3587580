-- A double-ended queue in the class style.
local Queue = {}
Queue.__index = Queue

function Queue.new(items)
  local self = setmetatable({ first = 1, last = 0, items = {} }, Queue)
  for _, v in ipairs(items or {}) do self:push_right(v) end
  return self
end

function Queue:push_left(value)
  self.first = self.first - 1
  self.items[self.first] = value
end

function Queue:push_right(value)
  self.last = self.last + 1
  self.items[self.last] = value
end

function Queue:pop_left()
  if self.first > self.last then return nil end
  local value = self.items[self.first]
  self.items[self.first] = nil
  self.first = self.first + 1
  return value
end

function Queue:__len() return self.last - self.first + 1 end

Queue.is_empty = function(self)
  return self.first > self.last
end

local function check(q)
  assert(getmetatable(q) == Queue, "not a queue")
end

local drain
drain = function(q, f)
  check(q)
  while not q:is_empty() do f(q:pop_left()) end
end

Queue.drain = drain

return Queue
