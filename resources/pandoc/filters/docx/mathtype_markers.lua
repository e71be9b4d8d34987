-- Marks the formulas that the MathType conversion turns into MathType
-- objects: a hidden run "MTLATEX:<kind>:<LaTeX>" right before each formula,
-- which the conversion pass pairs with the Office Math that Pandoc writes
-- after it. On only for DOCX output with VQD_ENABLE_MATHTYPE_MARKERS "true"
-- (any letter case).
--
-- It runs before pandoc-crossref, which turns display equations into
-- inline math for the tab layout; afterwards their kind could not be told.

local function xml_escape(text)
  return (text:gsub("&", "&amp;"):gsub("<", "&lt;"):gsub(">", "&gt;"))
end

local function marker_run(kind, latex)
  return pandoc.RawInline("openxml", '<w:r><w:rPr><w:vanish/></w:rPr><w:t xml:space="preserve">'
    .. xml_escape("MTLATEX:" .. kind .. ":" .. latex) .. "</w:t></w:r>")
end

local function mark_math(math)
  local kind = math.mathtype == "DisplayMath" and "display" or "inline"
  local latex = math.text:gsub("^[ \t\n\v\f\r]+", ""):gsub("[ \t\n\v\f\r]+$", "")
  return { marker_run(kind, latex), math }
end

-- Only the abstract among the metadata: the cross-reference templates hold
-- math-like placeholders that must not get markers.
local function mark_abstract(meta)
  local abstract = meta.abstract
  local kind = pandoc.utils.type(abstract)
  if kind == "Blocks" or kind == "Inlines" then
    meta.abstract = abstract:walk({ Math = mark_math })
  end
end

-- Whether a block holds a formula, told from its text form: walking every
-- block of a long manuscript costs far more than marking its formulas.
local function holds_math(block)
  local form = tostring(block)
  return form:find("Math InlineMath", 1, true) ~= nil or form:find("Math DisplayMath", 1, true) ~= nil
end

function Pandoc(doc)
  local switch = pandoc.system.environment().VQD_ENABLE_MATHTYPE_MARKERS or ""
  if FORMAT ~= "docx" or switch:lower() ~= "true" then
    return nil
  end
  mark_abstract(doc.meta)
  -- Only the blocks that hold math are walked and made anew; the others
  -- stay the objects they were.
  local blocks = doc.blocks
  local filter = { Math = mark_math }
  for i = 1, #blocks do
    local block = blocks[i]
    if holds_math(block) then
      blocks[i] = block:walk(filter)
    end
  end
  doc.blocks = blocks
  return doc
end
