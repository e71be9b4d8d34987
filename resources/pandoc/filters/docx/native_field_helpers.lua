-- Shared pieces of the native cross-reference and citation filters: Word
-- field runs as raw OpenXML, bookmark names, XML escaping and the flags and
-- messages of both filters.

local M = {}

local stringify = pandoc.utils.stringify

function M.xml_escape(text)
  return (text:gsub("[&<>]", { ["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;" }))
end

local ALPHABET = "abcdefghijklmnopqrstuvwxyz234567"

-- The nine-character suffix of bookmark `index` in `namespace`: each of the
-- first nine bytes of SHA-1("namespace:index"), modulo 32, picks a letter.
function M.bookmark_suffix(namespace, index)
  local digest = pandoc.utils.sha1(namespace .. ":" .. tostring(index))
  local out = {}
  for i = 1, 9 do
    local byte = tonumber(digest:sub(2 * i - 1, 2 * i), 16)
    local k = byte % 32 + 1
    out[i] = ALPHABET:sub(k, k)
  end
  return table.concat(out)
end

-- The namespace of this run's bookmark names: the build's, else a fresh one.
function M.bookmark_namespace()
  local given = os.getenv("VQD_DOCX_BOOKMARK_NAMESPACE")
  if given ~= nil then
    return given
  end
  local seed = tostring({}) .. ":" .. tostring(os.time()) .. ":" .. tostring(os.clock())
  return pandoc.utils.sha1(seed):sub(1, 24)
end

-- A source of bookmark names "DorvelRef_" + suffix that never hands out a
-- name in `taken` (the document's identifiers) or one it gave before.
function M.bookmark_names(namespace, taken)
  local counter = 0
  local given = {}
  return function()
    while true do
      counter = counter + 1
      local name = "DorvelRef_" .. M.bookmark_suffix(namespace, counter)
      if not taken[name] and not given[name] then
        given[name] = true
        return name
      end
    end
  end
end

-- Every identifier of the document, as a set.
function M.document_identifiers(doc)
  local ids = {}
  local function note(el)
    if el.identifier and el.identifier ~= "" then
      ids[el.identifier] = true
    end
  end
  doc:walk({
    Span = note, Div = note, Header = note, Table = note, Figure = note,
    Code = note, CodeBlock = note, Link = note, Image = note,
  })
  return ids
end

local function raw(xml)
  return pandoc.RawInline("openxml", xml)
end

local function newer_pandoc()
  return PANDOC_VERSION >= { 3, 12 }
end

-- A complex field whose cached result shows `result` (inlines) until Word
-- updates it.
function M.field(instruction, result)
  if newer_pandoc() then
    -- That Pandoc writes span bookmarks with a leading underscore.
    instruction = instruction:gsub("^(REF%s+)(DorvelRef_)", "%1_%2")
  end
  local out = pandoc.Inlines({
    raw('<w:r><w:fldChar w:fldCharType="begin"/></w:r>'),
    raw('<w:r><w:instrText xml:space="preserve"> ' .. M.xml_escape(instruction) .. " </w:instrText></w:r>"),
    raw('<w:r><w:fldChar w:fldCharType="separate"/></w:r>'),
  })
  out:extend(result)
  out:insert(raw('<w:r><w:fldChar w:fldCharType="end"/></w:r>'))
  return out
end

-- A switch from the environment: absent is off; any value but "false",
-- "no" or "0" (in any case) is on, the empty text too.
function M.env_flag(name)
  local value = os.getenv(name)
  if value == nil then
    return false
  end
  local lower = value:lower()
  return lower ~= "false" and lower ~= "no" and lower ~= "0"
end

-- A metadata switch: a boolean, a list whose last element decides, or text
-- read like the environment switch.
function M.meta_flag(value)
  if value == nil then
    return false
  end
  if type(value) == "boolean" then
    return value
  end
  local kind = pandoc.utils.type(value)
  if kind == "List" then
    return M.meta_flag(value[#value])
  end
  local lower = stringify(value):lower()
  return lower ~= "false" and lower ~= "no" and lower ~= "0"
end

local function debugging()
  local level = os.getenv("PANDOC_TEMPLATE_LOG_LEVEL")
  return level ~= nil and level:upper() == "DEBUG"
end

-- Message writers with the filter's prefix.
function M.messages(prefix)
  return {
    warn = function(text)
      io.stderr:write(prefix .. text .. "\n")
    end,
    debug = function(text)
      if debugging() then
        io.stderr:write(prefix .. text .. "\n")
      end
    end,
  }
end

-- Unicode white space trimmed from both ends: U+0009 to U+000D, U+0020,
-- U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
-- and U+3000.
local WIDE_SPACES = { "\u{85}", "\u{A0}", "\u{1680}", "\u{2028}", "\u{2029}", "\u{202F}", "\u{205F}", "\u{3000}" }
for cp = 0x2000, 0x200A do
  WIDE_SPACES[#WIDE_SPACES + 1] = utf8.char(cp)
end

-- The byte length of the white space that starts at byte i of the text
-- (ending there when `backward`), or 0.
local function space_length(text, i, backward)
  local byte = text:byte(i)
  if byte == 0x20 or (byte >= 0x09 and byte <= 0x0D) then
    return 1
  end
  for _, space in ipairs(WIDE_SPACES) do
    local first = backward and i - #space + 1 or i
    if first >= 1 and text:sub(first, first + #space - 1) == space then
      return #space
    end
  end
  return 0
end

local function space_at(text, i) return space_length(text, i, false) end
local function space_before(text, j) return space_length(text, j, true) end

function M.trim(text)
  local first, last = 1, #text
  while first <= last do
    local n = space_at(text, first)
    if n == 0 then break end
    first = first + n
  end
  while last >= first do
    local n = space_before(text, last)
    if n == 0 then break end
    last = last - n
  end
  return text:sub(first, last)
end

-- The text without white space (the same kinds) at its end.
function M.rtrim(text)
  local last = #text
  while last >= 1 do
    local n = space_before(text, last)
    if n == 0 then break end
    last = last - n
  end
  return text:sub(1, last)
end

-- Whether the text ends in white space of the same kinds.
function M.ends_in_space(text)
  return #text > 0 and space_before(text, #text) > 0
end

-- Loads a module of this directory.
function M.load(name)
  local dir = pandoc.path.directory(PANDOC_SCRIPT_FILE)
  return dofile(pandoc.path.join({ dir, name }))
end

return M
