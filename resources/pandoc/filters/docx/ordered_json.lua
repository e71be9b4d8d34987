-- A small JSON encoder that keeps the order of object members. Lua tables
-- iterate in no fixed order, but the finishing passes apply record members
-- in the order they are written, and equal documents must give equal files.
--
--   local json = dofile(dir .. "/ordered_json.lua")
--   json.encode(json.object({ { "level", 2 }, { "pattern", "%1.%2" } }))
--     --> {"level":2,"pattern":"%1.%2"}
--
-- Values: strings, numbers, booleans, json.null, json.object(members) and
-- Lua sequences (arrays).

local M = {}

local OBJECT = {}
M.null = setmetatable({}, { __tostring = function() return "null" end })

-- An object from a list of { key, value } pairs, kept in that order.
function M.object(members)
  return setmetatable({ members = members or {} }, OBJECT)
end

-- Adds a member at the end of an object made by M.object.
function M.add(object, key, value)
  object.members[#object.members + 1] = { key, value }
  return object
end

local ESCAPES = {
  ['"'] = '\\"', ["\\"] = "\\\\", ["\b"] = "\\b", ["\f"] = "\\f",
  ["\n"] = "\\n", ["\r"] = "\\r", ["\t"] = "\\t",
}

local function encode_string(s)
  return '"' .. s:gsub('[%c"\\]', function(c)
    return ESCAPES[c] or string.format("\\u%04x", c:byte())
  end) .. '"'
end

local function encode_number(n)
  if math.type(n) == "integer" then
    return string.format("%d", n)
  end
  if n ~= n or n == math.huge or n == -math.huge then
    error("ordered_json: cannot encode " .. tostring(n))
  end
  if n == math.floor(n) and math.abs(n) < 2 ^ 53 then
    return string.format("%d", n)
  end
  return string.format("%.17g", n)
end

local encode

local function encode_array(list)
  local parts = {}
  for i = 1, #list do
    parts[i] = encode(list[i])
  end
  return "[" .. table.concat(parts, ",") .. "]"
end

local function encode_object(object)
  local parts = {}
  for i, member in ipairs(object.members) do
    local key = member[1]
    if type(key) ~= "string" then
      error("ordered_json: object keys must be strings")
    end
    parts[i] = encode_string(key) .. ":" .. encode(member[2])
  end
  return "{" .. table.concat(parts, ",") .. "}"
end

encode = function(value)
  local kind = type(value)
  if value == M.null or value == nil then
    return "null"
  elseif kind == "string" then
    return encode_string(value)
  elseif kind == "number" then
    return encode_number(value)
  elseif kind == "boolean" then
    return value and "true" or "false"
  elseif kind == "table" and getmetatable(value) == OBJECT then
    return encode_object(value)
  elseif kind == "table" then
    return encode_array(value)
  end
  error("ordered_json: cannot encode a " .. kind)
end

M.encode = encode

return M
