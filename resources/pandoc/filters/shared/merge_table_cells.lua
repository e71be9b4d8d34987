-- Merged table cells written with two markers: a cell holding only "!<!"
-- joins the cell on its left, a cell holding only "!^!" joins the cell
-- above it. The markers become column and row spans, which every writer
-- (DOCX, HTML, LaTeX) understands.
--
-- Rows are taken in page order (shared/table_rows.lua): the head rows, the
-- intermediate head and body rows of each body, then the foot rows. Left
-- merges run first, row by row; up merges then run over that whole row
-- sequence, so a marker in the first body row joins the last head row. Both
-- work from the end towards the start, so chains of markers add up. An up
-- marker joins the cell above that starts at the same grid column. Body
-- rows that a head cell spans become head rows.

local stringify = pandoc.utils.stringify
local path = pandoc.path
local table_rows = dofile(path.join({ path.directory(PANDOC_SCRIPT_FILE), "table_rows.lua" }))

local LEFT = "!<!"
local UP = "!^!"

local function marker(cell)
  return (stringify(cell.contents):gsub("^%s+", ""):gsub("%s+$", ""))
end

local function merge_left(cells)
  for i = #cells, 2, -1 do
    local cell = cells[i]
    if marker(cell) == LEFT then
      local left = cells[i - 1]
      left.col_span = (left.col_span or 1) + (cell.col_span or 1)
      table.remove(cells, i)
    end
  end
end

-- The grid column each cell of a row starts at, from the column spans.
local function start_columns(cells)
  local starts, column = {}, 1
  for i, cell in ipairs(cells) do
    starts[i] = column
    column = column + (cell.col_span or 1)
  end
  return starts
end

-- A marker joins the cell above that starts at its own grid column. (Rows
-- are taken from the bottom up, so the row above still holds all its cells
-- when this row is examined.) Matching by position in the row instead would
-- miss the cell, or join the wrong one, once a left merge above has made
-- the rows' cell counts differ.
local function merge_up(rows)
  for r = #rows, 2, -1 do
    local cells, above = rows[r], rows[r - 1]
    local starts = start_columns(cells)
    local above_at = {}
    for i, column in ipairs(start_columns(above)) do
      above_at[column] = above[i]
    end
    for c = #cells, 1, -1 do
      local cell = cells[c]
      local target = above_at[starts[c]]
      if target ~= nil and marker(cell) == UP then
        target.row_span = (target.row_span or 1) + (cell.row_span or 1)
        table.remove(cells, c)
      end
    end
  end
end

-- How many rows the head must hold so that no head cell reaches below it.
local function head_rows_needed(rows)
  local needed = #rows
  for r, row in ipairs(rows) do
    for _, cell in ipairs(row.cells) do
      needed = math.max(needed, r + (cell.row_span or 1) - 1)
    end
  end
  return needed
end

function Table(tbl)
  -- Each row's cell list is taken once, changed, and written back, so every
  -- change is made on the same cell values.
  local parts = table_rows.parts(tbl)
  local rows, cell_lists = {}, {}
  for _, part in ipairs(parts) do
    for _, row in ipairs(part.rows) do
      rows[#rows + 1] = row
      cell_lists[#cell_lists + 1] = row.cells
    end
  end

  for _, cells in ipairs(cell_lists) do
    merge_left(cells)
  end
  merge_up(cell_lists)

  for i, row in ipairs(rows) do
    row.cells = cell_lists[i]
  end
  -- A head cell whose span reaches into the body takes the rows it covers
  -- into the head: they are header rows as the author wrote them, repeated
  -- on a new page and ruled below the last of them. Left in the body, they
  -- would be cut from the cell above, since no writer merges across the
  -- end of the head. (Below the head stand the first body's intermediate
  -- head rows when it has any; those stay where they are.)
  local head_rows, first_head, first_body = parts[1].rows, parts[2], parts[3]
  if #head_rows > 0 and first_body ~= nil and first_head.part == "body head" and #first_head.rows == 0 then
    while #head_rows < head_rows_needed(head_rows) and #first_body.rows > 0 do
      head_rows[#head_rows + 1] = table.remove(first_body.rows, 1)
    end
  end
  table_rows.set_parts(tbl, parts)
  return tbl
end
