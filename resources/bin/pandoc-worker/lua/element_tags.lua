-- The element kind (the t field) of engine elements, asked of the engine
-- once per element object: every question to the engine costs more than
-- the Lua around it, and the same objects are asked about again and again.
local tags = setmetatable({}, { __mode = "k" })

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
