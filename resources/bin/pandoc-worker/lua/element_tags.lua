-- The element kind (the t field) of engine elements, asked of the engine
-- once per element object: every question to the engine costs more than
-- the Lua around it, and the same objects are asked about again and again.
-- Asking it of an object whose fields were set from Lua costs far more
-- (the engine reads the whole object back first: 60 us for an equation's
-- block), so the kinds are kept in one table for every script that loads
-- this file in a Lua state (the scripts of a chain, lua/filter_chain.lua),
-- and a kind recorded by the script that made an element is known to the
-- steps after it.
local SHARED = "DORVEL_ELEMENT_TAGS"
local tags = rawget(_G, SHARED)
if tags == nil then
  tags = setmetatable({}, { __mode = "k" })
  rawset(_G, SHARED, tags)
end

local M = {}

function M.tag(el)
  local t = tags[el]
  if t == nil then
    t = el.t
    tags[el] = t
  end
  return t
end

-- Records the kind of an element made in Lua.
function M.made(el, t)
  tags[el] = t
  return el
end

return M
