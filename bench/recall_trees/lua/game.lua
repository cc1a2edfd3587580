local Player = {}
Player.__index = Player

local SPEED <const> = 4

function Player.new(x, y) return setmetatable({ x = x, y = y, hp = 10 }, Player) end
function Player:move(dx, dy) self.x = self.x + dx * SPEED; self.y = self.y + dy * SPEED end
function Player:hit(damage) self.hp = math.max(0, self.hp - damage) end
function Player:alive() return self.hp > 0 end

local handlers = {
  keypressed = function(key) print("pressed", key) end,
  keyreleased = function(key) print("released", key) end,
}

function love_update(dt)
  for _, h in pairs(handlers) do h(dt) end
end

local function clamp(v, lo, hi) if v < lo then return lo elseif v > hi then return hi end return v end

_G.clamp = clamp

return { Player = Player, update = love_update }
