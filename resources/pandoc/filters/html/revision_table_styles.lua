-- Gives the character style "Revision Char" to the table cells that a
-- table's revision attributes select: revision_rows / revision-rows and
-- revision_columns / revision-columns, each "*" for the whole axis or a list
-- of 1-based indices. Rows are counted in page order over the head, the
-- intermediate head and body rows of every body and the foot, as the DOCX
-- finishing counts them (shared/table_rows.lua); columns are a cell's
-- position in its row.

local path = pandoc.path
local table_rows = dofile(path.join({ path.directory(PANDOC_SCRIPT_FILE), "..", "shared", "table_rows.lua" }))

local function attribute(attrs, first, second)
  local v = attrs[first]
  if v == nil then
    v = attrs[second]
  end
  return v
end

-- Reads one value: true for "*", else a set of selected indices.
local function selection(value)
  if value == nil then
    return {}
  end
  local text = value:match("^%s*(.-)%s*$")
  if text == "*" then
    return true
  end
  text = text:gsub("，", ","):gsub("；", ","):gsub(";", ",")
  local set = {}
  for piece in text:gmatch("[^,%s]+") do
    local n = tonumber(piece)
    if n ~= nil and n == math.floor(n) and n >= 1 then
      set[math.tointeger(n) or n] = true
    end
  end
  return set
end

function Table(tbl)
  local attrs = tbl.attributes
  local rows_value = attribute(attrs, "revision_rows", "revision-rows")
  local columns_value = attribute(attrs, "revision_columns", "revision-columns")
  if rows_value == nil and columns_value == nil then
    return tbl
  end
  local rows = selection(rows_value)
  local columns = selection(columns_value)

  for r, row in ipairs(table_rows.rows(tbl)) do
    for c, cell in ipairs(row.cells) do
      if rows == true or columns == true or rows[r] or columns[c] then
        cell.attributes["custom-style"] = "Revision Char"
      end
    end
  end
  return tbl
end
