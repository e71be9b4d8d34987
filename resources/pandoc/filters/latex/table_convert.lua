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

local ALIGN = { AlignRight = "r", AlignCenter = "c" }

function Table(tbl)
  if FORMAT ~= "latex" then
    return nil
  end
  tbl.caption = strip_caption_prefix(tbl.caption)

  local alignments = {}
  for i, spec in ipairs(tbl.colspecs) do
    alignments[i] = ALIGN[tostring(spec[1])] or "l"
  end

  local header = {}
  local head_rows = tbl.head.rows
  if head_rows[1] then
    for _, cell in ipairs(head_rows[1].cells) do
      header[#header + 1] = cell_text(cell)
    end
  end
  local rows = {}
  for _, body in ipairs(tbl.bodies) do
    for _, row in ipairs(body.body) do
      local cells = {}
      for _, cell in ipairs(row.cells) do
        cells[#cells + 1] = cell_text(cell)
      end
      rows[#rows + 1] = cells
    end
  end
  if #header == 0 and #rows == 0 then
    R.warn("Empty table found, skipping")
    return tbl
  end

  local has_images = false
  for _, cells in ipairs(rows) do
    for c, text in ipairs(cells) do
      if text:find("\\includegraphics", 1, true) then
        has_images = true
        if alignments[c] then
          alignments[c] = "m{2.8cm}"
        end
      end
    end
  end
  if #tbl.colspecs == 0 then
    for i = 1, #header do
      alignments[i] = "l"
    end
  end

  local environment = (#header > 5 or has_images) and "table*" or "table"
  local twocol = tbl.attributes.twocol
  if twocol ~= nil then
    environment = twocol == "false" and "table" or "table*"
  end

  local lines = {
    "\\begin{" .. environment .. "}[htbp]",
    "\\centering",
    "\\caption{" .. blocks_text(tbl.caption.long) .. "}",
    "\\label{" .. tbl.identifier .. "}",
    "\\begin{tabular}{" .. table.concat(alignments, " ") .. "}",
    "\\toprule",
  }
  if #header > 0 then
    local bold = {}
    for i, text in ipairs(header) do
      bold[i] = "\\textbf{" .. text .. "}"
    end
    lines[#lines + 1] = table.concat(bold, " & ") .. " \\\\"
    lines[#lines + 1] = "\\midrule"
  end
  for _, cells in ipairs(rows) do
    lines[#lines + 1] = table.concat(cells, " & ") .. " \\\\"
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
