-- Hidden marker paragraphs for what Pandoc's DOCX writer drops: before a
-- table with supported caption attributes (cell margins, row height,
-- alignment, width, revised rows and columns) a "VQD_TABLE_METADATA:"
-- record, and before every paragraph of an equation marked revision=true a
-- "VQD_EQUATION_METADATA:" record. The finishing passes apply and remove them.

local helpers = dofile(pandoc.path.join({ pandoc.path.directory(PANDOC_SCRIPT_FILE), "native_field_helpers.lua" }))
local json = helpers.load("ordered_json.lua")
-- The formula marker's format, generated once for the marker filter and the
-- build's marker scan: a display equation's marker starts with this.
local MARKER = helpers.load("formula_marker_format.lua")
local DISPLAY_MARKER
for _, kind in ipairs(MARKER.kinds) do
  if kind.math_type == "DisplayMath" then
    DISPLAY_MARKER = MARKER.prefix .. kind.word .. MARKER.separator
  end
end

local stringify = pandoc.utils.stringify

-- Reported with underscores; written with "_" or "-" between words.
local SUPPORTED = {
  cell_margin = true, cell_margin_top = true, cell_margin_bottom = true, cell_margin_left = true,
  cell_margin_right = true, cell_spacing = true, row_height = true, revision_columns = true,
  revision_rows = true, alignment = true, autofit = true,
}

local function marker_paragraph(prefix, record)
  local hidden = "<w:rPr><w:vanish/><w:specVanish/></w:rPr>"
  return pandoc.RawBlock("openxml",
    "<w:p><w:pPr>" .. hidden .. "</w:pPr><w:r>" .. hidden .. '<w:t xml:space="preserve">' ..
    helpers.xml_escape(prefix .. json.encode(record)) .. "</w:t></w:r></w:p>")
end

local table_count = 0

local function table_marker(tbl)
  local attributes = json.object()
  local any = false
  for _, pair in ipairs(tbl.attributes) do
    local key = pair[1]:gsub("-", "_")
    if SUPPORTED[key] then
      json.add(attributes, key, tostring(pair[2]))
      any = true
    end
  end
  if not any then
    return nil
  end
  table_count = table_count + 1
  local record = json.object({
    { "index", table_count },
    { "id", tbl.identifier or "" },
    { "caption", stringify(tbl.caption.long) },
    { "attributes", attributes },
  })
  return { marker_paragraph("VQD_TABLE_METADATA:", record), tbl }
end

local function holds_display_math(inlines)
  for _, el in ipairs(inlines) do
    if el.t == "Math" and el.mathtype == "DisplayMath" then
      return true
    end
    -- A display equation that the cross-reference filter laid out as
    -- inline math (eqnBlockInlineMath) is known by its MathType marker.
    if el.t == "RawInline" and el.format == MARKER.raw_format and el.text:find(DISPLAY_MARKER, 1, true) then
      return true
    end
    if el.t == "Span" and holds_display_math(el.content) then
      return true
    end
  end
  return false
end

local EQUATION_RECORD = json.object({ { "revision", "true" } })

-- Every paragraph with display math in the blocks (table cells included)
-- gets its marker before it.
local function mark_revised_equations(blocks)
  return blocks:walk({
    Blocks = function(list)
      local out = pandoc.Blocks({})
      for _, block in ipairs(list) do
        if (block.t == "Para" or block.t == "Plain") and holds_display_math(block.content) then
          out:insert(marker_paragraph("VQD_EQUATION_METADATA:", EQUATION_RECORD))
        end
        out:insert(block)
      end
      return out
    end,
  })
end

local function revised_div(div)
  local revision = div.attributes.revision
  if revision == nil or revision:lower() ~= "true" then
    return nil
  end
  -- The Div's own blocks are a list of their own only through a wrapper.
  local wrapper = pandoc.Div(div.content)
  return mark_revised_equations(pandoc.Blocks({ wrapper }))[1].content
end

return {
  {
    Table = function(tbl)
      if FORMAT == "docx" then
        return table_marker(tbl)
      end
    end,
    Div = function(div)
      if FORMAT == "docx" then
        return revised_div(div)
      end
    end,
  },
}
