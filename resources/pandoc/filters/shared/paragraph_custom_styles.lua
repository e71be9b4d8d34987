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

local function table_rows(tbl)
  local rows = {}
  for _, row in ipairs(tbl.head.rows) do
    rows[#rows + 1] = row
  end
  for _, body in ipairs(tbl.bodies) do
    for _, row in ipairs(body.body) do
      rows[#rows + 1] = row
    end
  end
  for _, row in ipairs(tbl.foot.rows) do
    rows[#rows + 1] = row
  end
  return rows
end

local blocks_have_display_math

local function block_has_display_math(block)
  local t = block.t
  if t == "Para" or t == "Plain" then
    return inlines_have(block.content, is_display_math)
  elseif t == "Div" or t == "BlockQuote" or t == "Figure" then
    return blocks_have_display_math(block.content)
  elseif t == "Table" then
    for _, row in ipairs(table_rows(block)) do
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
  for _, row in ipairs(table_rows(tbl)) do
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

local function process_table(tbl)
  local function rows_of(list)
    for _, row in ipairs(list) do
      local cells = row.cells
      for _, cell in ipairs(cells) do
        cell.contents = process(cell.contents)
      end
      row.cells = cells
    end
    return list
  end
  local head = tbl.head
  head.rows = rows_of(head.rows)
  tbl.head = head
  local bodies = tbl.bodies
  for _, body in ipairs(bodies) do
    body.body = rows_of(body.body)
  end
  tbl.bodies = bodies
  local foot = tbl.foot
  foot.rows = rows_of(foot.rows)
  tbl.foot = foot
end

local function process_nested(block)
  local t = block.t
  if t == "Div" or t == "BlockQuote" or t == "Figure" then
    block.content = process(block.content)
  elseif t == "BulletList" or t == "OrderedList" then
    local items = block.content
    for i, item in ipairs(items) do
      items[i] = process(item)
    end
    block.content = items
  elseif t == "Table" then
    process_table(block)
  end
end

process = function(blocks)
  local result = pandoc.Blocks({})
  local previous
  for _, block in ipairs(blocks) do
    process_nested(block)
    local out = block
    local done = false
    if previous ~= nil and starts_with_where(block) then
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
  doc.blocks = process(doc.blocks)
  return doc
end
