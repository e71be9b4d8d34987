-- Marks the layout tables of subfigure figures with the class
-- "vqd-subfigure-table", so the page style sheet can draw them without the
-- rules and padding of ordinary tables. Tables outside subfigure figures are
-- never marked.
--
-- A width in percent given to a subfigure means a share of the text width,
-- as it does in Word. In the page the image sits in a layout column that is
-- itself a share of the text width, so its width is restated as a share of
-- that column (45% in a column of half the text becomes 90%), never more
-- than the whole column.

local CLASS = "vqd-subfigure-table"

local path = pandoc.path
local table_rows = dofile(path.join({ path.directory(PANDOC_SCRIPT_FILE), "..", "shared", "table_rows.lua" }))

local mark_blocks

local function has_class(classes, name)
  for _, c in ipairs(classes) do
    if c == name then
      return true
    end
  end
  return false
end

local function percent_text(value)
  local text = string.format("%.2f", value):gsub("0+$", ""):gsub("%.$", "")
  return text .. "%"
end

local function rescale_image(image, share)
  local width = image.attributes.width
  local number = width and width:match("^%s*([%d%.]+)%%%s*$")
  number = number and tonumber(number)
  if not number or share <= 0 or share >= 1 then
    return
  end
  image.attributes.width = percent_text(math.min(100, number / share))
end

local function rescale_inlines(inlines, share)
  for _, inline in ipairs(inlines) do
    if inline.t == "Image" then
      rescale_image(inline, share)
    elseif inline.t == "Link" or inline.t == "Span" then
      rescale_inlines(inline.content, share)
    end
  end
end

-- The share of the table's width that each column takes: the widths the
-- table gives, else equal shares.
local function column_shares(tbl)
  local shares, given, total = {}, true, 0
  for i, spec in ipairs(tbl.colspecs) do
    local width = spec[2]
    if type(width) ~= "number" or width <= 0 then
      given = false
    else
      total = total + width
    end
    shares[i] = width
  end
  for i = 1, #shares do
    if not given then
      shares[i] = 1 / #shares
    elseif total > 1 then
      shares[i] = shares[i] / total
    end
  end
  return shares
end

local function mark_rows(rows, shares, share)
  for _, row in ipairs(rows) do
    local column = 1
    for _, cell in ipairs(row.cells) do
      local span = cell.col_span or 1
      local cell_share = 0
      for c = column, column + span - 1 do
        cell_share = cell_share + (shares[c] or 0)
      end
      column = column + span
      if cell_share <= 0 then
        cell_share = 1
      end
      mark_blocks(cell.contents, share * cell_share)
    end
  end
end

-- `share` is the part of the text width that the blocks have, or nil
-- outside every layout table.
mark_blocks = function(blocks, share)
  for _, block in ipairs(blocks) do
    local t = block.t
    if t == "Table" then
      if not has_class(block.classes, CLASS) then
        block.classes:insert(CLASS)
      end
      local shares = column_shares(block)
      local outer = share or 1
      mark_rows(table_rows.rows(block), shares, outer)
    elseif t == "Figure" or t == "Div" or t == "BlockQuote" then
      mark_blocks(block.content, share)
    elseif t == "BulletList" or t == "OrderedList" then
      for _, item in ipairs(block.content) do
        mark_blocks(item, share)
      end
    elseif (t == "Plain" or t == "Para") and share then
      rescale_inlines(block.content, share)
    end
  end
end

function Figure(fig)
  if not has_class(fig.classes, "subfigures") then
    return nil
  end
  mark_blocks(fig.content, nil)
  return fig
end
