-- Tables and two-column figures written as LaTeX floats of a fixed shape,
-- inside this Pandoc run: booktabs rules, the array package's m{} columns
-- for cells holding images, \includegraphics. The LaTeX template loads
-- those packages.
--
-- A table becomes table* when it has more than five header cells or holds
-- images; its twocol attribute decides otherwise ("false": table, anything
-- else: table*). A figure whose first image has twocol "true" becomes
-- figure*; any other figure gives its first image 95% of the line.

local path = pandoc.path
local R = dofile(path.join({ path.directory(PANDOC_SCRIPT_FILE), "..", "shared", "filter_resources.lua" }))
local table_rows = dofile(path.join({ path.directory(PANDOC_SCRIPT_FILE), "..", "shared", "table_rows.lua" }))

local stringify = pandoc.utils.stringify

-- Removes the "Table 2: " style prefix the cross-reference filter writes:
-- the first four inlines of the caption's first block.
local function strip_caption_prefix(caption)
  local long = caption.long
  local text = stringify(long)
  if text:sub(1, 7) ~= "Figure " and text:sub(1, 6) ~= "Table " then
    return caption
  end
  local first = long[1]
  if first and first.content then
    local inlines = first.content
    for _ = 1, math.min(4, #inlines) do
      inlines:remove(1)
    end
    first.content = inlines
    long[1] = first
    caption.long = long
  end
  return caption
end

-- Text for LaTeX: every character LaTeX treats specially in running text
-- replaced in one pass, so that the braces of "\textbackslash{}" are not
-- escaped again (which would print them) and "^" or "~" in a cell cannot
-- break or change the document.
local ESCAPES = {
  ["\\"] = "\\textbackslash{}",
  ["_"] = "\\_",
  ["%"] = "\\%",
  ["$"] = "\\$",
  ["#"] = "\\#",
  ["&"] = "\\&",
  ["{"] = "\\{",
  ["}"] = "\\}",
  ["^"] = "\\textasciicircum{}",
  ["~"] = "\\textasciitilde{}",
}

local function escape(text)
  return (text:gsub("[\\_%%$#&{}^~]", ESCAPES))
end

local inline_text

local function inlines_text(inlines)
  local parts = {}
  for _, el in ipairs(inlines) do
    parts[#parts + 1] = inline_text(el)
  end
  return table.concat(parts)
end

inline_text = function(el)
  local t = el.t
  if t == "Str" then
    return escape(el.text)
  elseif t == "Space" then
    return " "
  elseif t == "Quoted" then
    return '"' .. inlines_text(el.content) .. '"'
  elseif t == "Strong" then
    return "\\textbf{" .. inlines_text(el.content) .. "}"
  elseif t == "Emph" then
    return "\\textit{" .. inlines_text(el.content) .. "}"
  elseif t == "Code" then
    return "\\texttt{" .. escape(el.text) .. "}"
  elseif t == "Math" then
    if el.mathtype == "DisplayMath" then
      return "$$" .. el.text .. "$$"
    end
    return "$" .. el.text .. "$"
  elseif t == "Image" then
    return "\\includegraphics[width=0.95\\linewidth]{" .. el.src .. "}"
  elseif t == "RawInline" then
    -- Pandoc's Markdown reader calls the raw TeX it finds "tex".
    return (el.format == "latex" or el.format == "tex") and el.text or ""
  end
  if el.content ~= nil and pandoc.utils.type(el.content) == "Inlines" then
    return inlines_text(el.content)
  end
  return escape(stringify(el))
end

-- The Para and Plain blocks' text, joined with one space; other blocks
-- are dropped.
local function blocks_text(blocks)
  local parts = {}
  for _, block in ipairs(blocks) do
    if block.t == "Para" or block.t == "Plain" then
      parts[#parts + 1] = inlines_text(block.content)
    end
  end
  return table.concat(parts, " ")
end

local function cell_text(cell)
  return blocks_text(cell.contents)
end

local ALIGN = { AlignRight = "r", AlignCenter = "c", AlignLeft = "l" }

-- Whether the document got a table or a row span here: the LaTeX writer
-- sees only raw blocks, so the template is told through the metadata to
-- load booktabs and multirow. Reset for every document.
local wrote_table, wrote_row_span

-- The rows of a table as placed cells: each cell with the grid column it
-- starts at, its width and height in cells, its text and its own
-- alignment; and in every row a place holder for each cell of an earlier
-- row whose row span covers it, so that every cell stands under its own
-- columns. `covered` carries the spans from one row to the next.
local function place_rows(row_list, covered, out)
  for _, row in ipairs(row_list) do
    local placed, column = {}, 1
    local function skip_covered()
      while covered[column] do
        local span = covered[column]
        placed[#placed + 1] = { column = column, width = span.width, covered = true }
        span.rows = span.rows - 1
        if span.rows == 0 then
          covered[column] = nil
        end
        column = column + span.width
      end
    end
    for _, cell in ipairs(row.cells) do
      skip_covered()
      local width, height = cell.col_span or 1, cell.row_span or 1
      placed[#placed + 1] = {
        column = column,
        width = width,
        height = height,
        text = cell_text(cell),
        align = ALIGN[tostring(cell.alignment)],
      }
      if height > 1 then
        covered[column] = { rows = height - 1, width = width }
      end
      column = column + width
    end
    skip_covered()
    out[#out + 1] = placed
  end
  return out
end

-- One placed cell as LaTeX: \multicolumn for a column span (with the
-- cell's alignment, else its first column's), \multirow for a row span,
-- nothing, or an empty \multicolumn, where a span from above covers it.
local function cell_latex(cell, alignments, bold)
  local align = cell.align or alignments[cell.column] or "l"
  if cell.covered then
    return cell.width > 1 and ("\\multicolumn{" .. cell.width .. "}{" .. align .. "}{}") or ""
  end
  local text = bold and ("\\textbf{" .. cell.text .. "}") or cell.text
  if cell.height > 1 then
    wrote_row_span = true
    text = "\\multirow{" .. cell.height .. "}{*}{" .. text .. "}"
  end
  if cell.width > 1 then
    text = "\\multicolumn{" .. cell.width .. "}{" .. align .. "}{" .. text .. "}"
  end
  return text
end

-- The number of grid columns a row of placed cells fills.
local function row_width(placed)
  local last = placed[#placed]
  return last and (last.column + last.width - 1) or 0
end

function Meta(meta)
  if wrote_table then
    meta.tables = true
  end
  if wrote_row_span then
    meta.multirow = true
  end
  wrote_table, wrote_row_span = nil, nil
  return meta
end

function Table(tbl)
  if FORMAT ~= "latex" then
    return nil
  end
  tbl.caption = strip_caption_prefix(tbl.caption)

  local alignments = {}
  for i, spec in ipairs(tbl.colspecs) do
    alignments[i] = ALIGN[tostring(spec[1])] or "l"
  end

  -- The head rows above the rule, then every other row in page order (the
  -- intermediate head and body rows of each body, the foot rows), so that
  -- no row of the table is lost.
  local covered = {}
  local header = place_rows(tbl.head.rows, covered, {})
  local rows = place_rows(table_rows.rows_below_head(tbl), covered, {})
  local header_columns = header[1] and row_width(header[1]) or 0
  if header_columns == 0 and #rows == 0 then
    R.warn("Empty table found, skipping")
    return tbl
  end

  local has_images = false
  for _, placed in ipairs(rows) do
    for _, cell in ipairs(placed) do
      if not cell.covered and cell.text:find("\\includegraphics", 1, true) then
        has_images = true
        if alignments[cell.column] then
          alignments[cell.column] = "m{2.8cm}"
        end
      end
    end
  end
  if #tbl.colspecs == 0 then
    for i = 1, header_columns do
      alignments[i] = "l"
    end
  end

  local environment = (header_columns > 5 or has_images) and "table*" or "table"
  local twocol = tbl.attributes.twocol
  if twocol ~= nil then
    environment = twocol == "false" and "table" or "table*"
  end

  wrote_table = true
  local lines = {
    "\\begin{" .. environment .. "}[htbp]",
    "\\centering",
    "\\caption{" .. blocks_text(tbl.caption.long) .. "}",
    "\\label{" .. tbl.identifier .. "}",
    "\\begin{tabular}{" .. table.concat(alignments, " ") .. "}",
    "\\toprule",
  }
  local function add_row(placed, bold)
    local cells = {}
    for i, cell in ipairs(placed) do
      cells[i] = cell_latex(cell, alignments, bold)
    end
    lines[#lines + 1] = table.concat(cells, " & ") .. " \\\\"
  end
  if header_columns > 0 then
    for _, placed in ipairs(header) do
      add_row(placed, true)
    end
    lines[#lines + 1] = "\\midrule"
  end
  for _, placed in ipairs(rows) do
    add_row(placed, false)
  end
  lines[#lines + 1] = "\\bottomrule"
  lines[#lines + 1] = "\\end{tabular}"
  lines[#lines + 1] = "\\end{" .. environment .. "}"
  return pandoc.RawBlock("latex", table.concat(lines, "\n"))
end

local function first_image(blocks)
  local found
  blocks:walk({
    Image = function(image)
      if found == nil then
        found = image
      end
    end,
  })
  return found
end

function Figure(figure)
  if FORMAT ~= "latex" then
    return nil
  end
  figure.caption = strip_caption_prefix(figure.caption)
  local image = first_image(figure.content)
  if image and image.attributes.twocol == "true" then
    local latex = pandoc.write(pandoc.Pandoc({ figure }), "latex")
    latex = latex:gsub("\r\n", "\n"):gsub("\n$", ""):gsub("{figure}", "{figure*}")
    return pandoc.RawBlock("latex", latex)
  end
  local done = false
  figure.content = figure.content:walk({
    Image = function(img)
      if not done then
        done = true
        img.attributes.width = "95%"
        return img
      end
    end,
  })
  return figure
end
