-- Chinese documents number nested sections with dots ("3.1"), while the
-- chapter-style numbering of the cross-reference filter writes hyphens
-- ("3-1"). This filter turns the hyphens of such nested numbers into dots in
-- level 2+ headings and in section references ("节 3-1"), and leaves figure,
-- table and equation numbers ("图 3-1") and level 1 headings alone.
--
-- On when VQD_CHINESE_MODE is "true", "yes" or "1" (any letter case), or
-- when the metadata "lang" is Chinese (zh, zhcn, zh-...).

local NESTED = "%d+[%d%-]*%-%d+"
local NBSP = "\u{A0}"
local SECTION = "节"
local FULL_STOP = "。"

local enabled = false

local function normalize_numbers(text)
  return (text:gsub(NESTED, function(run)
    return (run:gsub("%-", "."))
  end))
end

local function chinese_lang(meta)
  local lang = meta.lang
  if lang == nil then
    return false
  end
  local text = pandoc.utils.stringify(lang):lower():gsub("_", "-")
  return text == "zh" or text == "zhcn" or text:sub(1, 3) == "zh-"
end

function Meta(meta)
  local mode = pandoc.system.environment().VQD_CHINESE_MODE
  mode = mode and mode:lower()
  enabled = mode == "true" or mode == "yes" or mode == "1" or chinese_lang(meta)
  return meta
end

-- A leading nested number of a heading text, when what follows it is
-- nothing, white space, "." or "。".
local function normalize_leading(text)
  local first, last = text:find("^" .. NESTED)
  if not first then
    return nil
  end
  local rest = text:sub(last + 1)
  if rest == "" or rest:match("^%s") or rest:sub(1, 1) == "." or rest:sub(1, #FULL_STOP) == FULL_STOP then
    return normalize_numbers(text:sub(1, last)) .. rest
  end
  return nil
end

local function normalize_first_run(inlines)
  local first = inlines[1]
  if first == nil then
    return false
  end
  if first.t == "Str" then
    local text = normalize_leading(first.text)
    if text then
      first.text = text
      return true
    end
    return false
  end
  if first.t ~= "Note" and first.content ~= nil and pandoc.utils.type(first.content) == "Inlines" then
    local content = first.content
    local changed = normalize_first_run(content)
    first.content = content
    return changed
  end
  return false
end

local function header(el)
  if el.level >= 2 then
    local content = el.content
    normalize_first_run(content)
    el.content = content
  end
  return el
end

-- "节" + no-break space + number, then "节" + white space + number.
local function normalize_section_refs(text)
  text = text:gsub("(" .. SECTION .. NBSP .. ")(" .. NESTED .. ")", function(prefix, number)
    return prefix .. normalize_numbers(number)
  end)
  text = text:gsub("(" .. SECTION .. "%s+)(" .. NESTED .. ")", function(prefix, number)
    return prefix .. normalize_numbers(number)
  end)
  return text
end

local function ends_with_section(text)
  text = text:gsub(NBSP, " "):gsub("%s+$", "")
  return text:sub(-#SECTION) == SECTION
end

local function blank(el)
  if el.t == "Space" then
    return true
  end
  return el.t == "Str" and el.text:gsub(NBSP, " "):match("^%s*$") ~= nil
end

local ENTERED = { Link = true, Span = true, Emph = true, Strong = true }

local function normalize_inlines(inlines)
  for _, el in ipairs(inlines) do
    if el.t == "Str" then
      el.text = normalize_section_refs(el.text)
    elseif ENTERED[el.t] then
      el.content = normalize_inlines(el.content)
    end
  end
  -- A number in its own run or link after "节".
  for i, el in ipairs(inlines) do
    if el.t == "Str" and ends_with_section(el.text) then
      local j = i + 1
      if inlines[j] and blank(inlines[j]) then
        j = j + 1
      end
      local target = inlines[j]
      if target and target.t == "Str" then
        target.text = normalize_numbers(target.text)
      elseif target and target.t == "Link" then
        local content = target.content
        for _, child in ipairs(content) do
          if child.t == "Str" then
            child.text = normalize_numbers(child.text)
          end
        end
        target.content = content
      end
    end
  end
  return inlines
end

local function para(el)
  el.content = normalize_inlines(el.content)
  return el
end

local function line_block(el)
  local lines = el.content
  for i, line in ipairs(lines) do
    lines[i] = normalize_inlines(line)
  end
  el.content = lines
  return el
end

function Pandoc(doc)
  if not enabled then
    return doc
  end
  return doc:walk({ Header = header, Para = para, Plain = para, LineBlock = line_block })
end
