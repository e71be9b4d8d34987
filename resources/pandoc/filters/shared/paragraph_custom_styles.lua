-- Paragraph styles of two kinds of explanation paragraphs:
--   "Para Where"       a paragraph beginning with the word "where" right after
--                      an equation (with where-layout "table" when that
--                      equation is laid out as a table);
--   "Para After Table" a body paragraph right after a table.
-- Each is wrapped in a Div with the attribute custom-style, which the DOCX
-- writer turns into the paragraph style and the HTML writer into
-- data-custom-style.
--
-- Only paragraphs beginning with "where" run the equation test, which is
-- what keeps this filter cheap on long documents.

local LABEL_CHARS = "^[%s()%[%]0-9ivxlcdmIVXLCDM.%-" .. "（）【】–—" .. "]*$"

local path = pandoc.path
local table_rows = dofile(path.join({ path.directory(PANDOC_SCRIPT_FILE), "table_rows.lua" }))

local function has_inline_content(el)
  return el.t ~= "Note" and el.content ~= nil and pandoc.utils.type(el.content) == "Inlines"
end

-- Text a reader sees: formulas, code and raw inlines count for nothing.
local function visible_text(inlines, parts)
  parts = parts or {}
  for _, el in ipairs(inlines) do
    local t = el.t
    if t == "Str" then
      parts[#parts + 1] = el.text
    elseif t == "Space" or t == "SoftBreak" or t == "LineBreak" then
      parts[#parts + 1] = " "
    elseif t ~= "Math" and t ~= "Code" and t ~= "RawInline" and has_inline_content(el) then
      visible_text(el.content, parts)
    end
  end
  return parts
end

local function label_only(text)
  return text:match(LABEL_CHARS) ~= nil
end

local function inlines_have(inlines, test)
  for _, el in ipairs(inlines) do
    if test(el) then
      return true
    end
    if has_inline_content(el) and inlines_have(el.content, test) then
      return true
    end
  end
  return false
end

local function is_display_math(el)
  return el.t == "Math" and el.mathtype == "DisplayMath"
end

local function is_inline_math(el)
  return el.t == "Math" and el.mathtype == "InlineMath"
end

local function is_tab_layout(el)
  return el.t == "RawInline" and el.format == "openxml" and el.text:find("<w:tabs>", 1, true) ~= nil
end

local blocks_have_display_math

local function block_has_display_math(block)
  local t = block.t
  if t == "Para" or t == "Plain" then
    return inlines_have(block.content, is_display_math)
  elseif t == "Div" or t == "BlockQuote" or t == "Figure" then
    return blocks_have_display_math(block.content)
  elseif t == "Table" then
    for _, row in ipairs(table_rows.rows(block)) do
      for _, cell in ipairs(row.cells) do
        if blocks_have_display_math(cell.contents) then
          return true
        end
      end
    end
  end
  return false
end

blocks_have_display_math = function(blocks)
  for _, block in ipairs(blocks) do
    if block_has_display_math(block) then
      return true
    end
  end
  return false
end

local function paragraph_is_tab_layout(block)
  return (block.t == "Para" or block.t == "Plain")
      and inlines_have(block.content, is_inline_math)
      and inlines_have(block.content, is_tab_layout)
end

-- (is an equation, laid out as a table)
local equation

local function table_equation(tbl)
  local wide_rows = 0
  local parts = {}
  for _, row in ipairs(table_rows.rows(tbl)) do
    if #row.cells >= 3 then
      wide_rows = wide_rows + 1
    end
    for _, cell in ipairs(row.cells) do
      for _, block in ipairs(cell.contents) do
        if block.t == "Para" or block.t == "Plain" then
          parts[#parts + 1] = table.concat(visible_text(block.content))
        end
      end
    end
  end
  local is_equation = wide_rows == 1 and block_has_display_math(tbl) and label_only(table.concat(parts, " "))
  return is_equation, true
end

equation = function(block)
  local t = block.t
  if t == "Table" then
    return table_equation(block)
  elseif t == "Para" or t == "Plain" then
    if paragraph_is_tab_layout(block) then
      return true, false
    end
    if inlines_have(block.content, is_display_math) then
      local text = table.concat(visible_text(block.content))
      if text:find("\t", 1, true) or label_only(text) then
        return true, false
      end
    end
    return false, false
  elseif t == "Div" then
    for _, child in ipairs(block.content) do
      if equation(child) then
        if child.t == "Table" then
          return true, true
        elseif paragraph_is_tab_layout(child) then
          return true, false
        end
        return true, block.identifier:sub(1, 3) == "eq:"
      end
    end
  end
  return false, false
end

local function starts_with_where(block)
  if block.t ~= "Para" and block.t ~= "Plain" then
    return false
  end
  return pandoc.utils.stringify(block):match("^%s*[Ww][Hh][Ee][Rr][Ee]%f[^%w_]") ~= nil
end

local function invisible(block)
  if block.t ~= "RawBlock" or block.format ~= "html" then
    return false
  end
  local rest, comments = block.text:gsub("<!%-%-.-%-%->", "")
  return comments > 0 and rest:match("^%s*$") ~= nil
end

local function styled(block, style, as_table)
  local attributes = { { "custom-style", style } }
  if as_table then
    attributes[2] = { "where-layout", "table" }
  end
  return pandoc.Div({ block }, pandoc.Attr("", {}, attributes))
end

local process

-- Whether process gave back the very blocks it got.
local function unchanged(before, after)
  if #before ~= #after then
    return false
  end
  for i = 1, #before do
    if not rawequal(before[i], after[i]) then
      return false
    end
  end
  return true
end

-- A chain of filters run in one Lua state offers the text forms of blocks
-- it already knows, and whether a block holds an element of a kind inside
-- it (lua/filter_chain.lua in the engine); without them every container is
-- opened.
local text_form, holds_inside

-- Whether a text form can hold an equation as the equation test below
-- reads one: display math or a tab layout.
local function names_equation(form)
  return form:find("DisplayMath", 1, true) ~= nil or form:find("<w:tabs>", 1, true) ~= nil
end

-- Whether anything inside a container block can take a style: only a
-- paragraph with a block before it in its list can (in the text form a
-- list is written "[a,b]", so such a paragraph follows a ","); a "where"
-- paragraph also needs an equation before it (display math or a tab
-- layout), a paragraph after a table a table inside.
local function may_change_inside(block)
  if not holds_inside then
    return true
  end
  local form = text_form(block)
  if not form:find(",Para [", 1, true) and not form:find(",Plain [", 1, true) then
    return false
  end
  return names_equation(form) or holds_inside(block, "Table")
end

-- Whether a block can be the equation a "where" paragraph explains.
local function may_be_equation(block)
  return not text_form or names_equation(text_form(block))
end

-- The rows of a table part with their cells processed, and whether any
-- cell changed.
local function processed_rows(rows)
  local changed = false
  for _, row in ipairs(rows) do
    local cells = row.cells
    for _, cell in ipairs(cells) do
      local contents = cell.contents
      local result = process(contents)
      if not unchanged(contents, result) then
        changed = true
      end
      cell.contents = result
    end
    row.cells = cells
  end
  return rows, changed
end

-- The table with its cells processed: a copy when a cell changed, else the
-- table itself (the document's blocks are never changed in place).
local function process_table(block)
  local tbl = block:clone()
  local any = false
  local parts = table_rows.parts(tbl)
  for _, part in ipairs(parts) do
    local changed
    part.rows, changed = processed_rows(part.rows)
    any = any or changed
  end
  table_rows.set_parts(tbl, parts)
  return any and tbl or block
end

-- The block with the blocks inside it processed: a new block when any
-- changed, else the block itself.
local function process_nested(block)
  local t = block.t
  if t == "Div" or t == "BlockQuote" or t == "Figure" or t == "BulletList" or t == "OrderedList"
      or t == "Table" then
    if not may_change_inside(block) then
      return block
    end
  end
  if t == "Div" or t == "BlockQuote" or t == "Figure" then
    local content = block.content
    local result = process(content)
    if unchanged(content, result) then
      return block
    end
    local copy = block:clone()
    copy.content = result
    return copy
  elseif t == "BulletList" or t == "OrderedList" then
    local items = block.content
    local results, any = {}, false
    for i, item in ipairs(items) do
      results[i] = process(item)
      any = any or not unchanged(item, results[i])
    end
    if not any then
      return block
    end
    local copy = block:clone()
    copy.content = results
    return copy
  elseif t == "Table" then
    return process_table(block)
  end
  return block
end

process = function(blocks)
  local result = pandoc.Blocks({})
  local previous
  for _, original in ipairs(blocks) do
    local block = process_nested(original)
    local out = block
    local done = false
    if previous ~= nil and may_be_equation(previous) and starts_with_where(block) then
      local is_equation, as_table = equation(previous)
      if is_equation then
        out = styled(block, "Para Where", as_table)
        done = true
      end
    end
    if not done and previous ~= nil and previous.t == "Table" and block.t == "Para" then
      out = styled(block, "Para After Table", false)
    end
    if not invisible(block) then
      previous = block
    end
    result:insert(out)
  end
  return result
end

function Pandoc(doc)
  text_form = rawget(_G, "DORVEL_TEXT_FORM")
  holds_inside = text_form and rawget(_G, "DORVEL_HOLDS_INSIDE")
  if not holds_inside then
    text_form = nil
  end
  doc.blocks = process(doc.blocks)
  return doc
end
