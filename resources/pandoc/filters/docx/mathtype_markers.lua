-- Marks the formulas that the MathType conversion turns into MathType
-- objects: a hidden run "MTLATEX:<kind>:<LaTeX>" right before each formula,
-- which the conversion pass pairs with the Office Math that Pandoc writes
-- after it. On only for DOCX output with VQD_ENABLE_MATHTYPE_MARKERS "true"
-- (any letter case).
--
-- It runs before pandoc-crossref, which turns display equations into
-- inline math for the tab layout; afterwards their kind could not be told.

-- The marker's format, which the build's marker scan shares: both are
-- generated from one definition, so that a marker the build writes into the
-- engine's input is byte for byte the one made here.
local MARKER = dofile(pandoc.path.join({ pandoc.path.directory(PANDOC_SCRIPT_FILE), "formula_marker_format.lua" }))

-- A Lua pattern matching exactly the given characters.
local function char_class(chars)
  return "[" .. chars:gsub("%W", "%%%0") .. "]"
end

-- The marker's word for each math type.
local KIND_OF = {}
for _, kind in ipairs(MARKER.kinds) do
  KIND_OF[kind.math_type] = kind.word
end
local INLINE, DISPLAY = KIND_OF.InlineMath, KIND_OF.DisplayMath

-- Every escaped character is replaced once, in one pass, as the build does.
local ESCAPE_OF, escaped_chars = {}, {}
for _, escape in ipairs(MARKER.escapes) do
  ESCAPE_OF[escape.char] = escape.text
  escaped_chars[#escaped_chars + 1] = escape.char
end
local ESCAPED_CLASS = char_class(table.concat(escaped_chars))

local function xml_escape(text)
  return (text:gsub(ESCAPED_CLASS, ESCAPE_OF))
end

local function marker_run(kind, latex)
  return pandoc.RawInline(MARKER.raw_format, MARKER.run_head
    .. xml_escape(MARKER.prefix .. kind .. MARKER.separator .. latex) .. MARKER.run_tail)
end

local TRIMMED_HEAD = "^" .. char_class(MARKER.trimmed) .. "+"
local TRIMMED_TAIL = char_class(MARKER.trimmed) .. "+$"

local function mark_math(math)
  local kind = KIND_OF[math.mathtype]
  local latex = math.text:gsub(TRIMMED_HEAD, ""):gsub(TRIMMED_TAIL, "")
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

-- The engine's text form of a string literal ("..." with Haskell's
-- escapes), read from its opening quote at `at`: the index of the closing
-- quote and the literal's characters as written (an escape is one item).
-- Non-ASCII characters are always escaped, so every other item is one byte.
local function read_literal(form, at)
  local items = {}
  local i = at + 1
  while true do
    local c = form:byte(i)
    if c == nil then
      return nil
    elseif c == 34 then -- '"'
      return i, items
    elseif c == 92 then -- '\'
      local last = form:find("^%d+", i + 1)
      last = last and select(2, form:find("^%d+", i + 1))
        or (form:find("^%u", i + 1) and select(2, form:find("^%u+", i + 1)))
        or (form:byte(i + 1) == 94 and i + 2) -- "\^A"
        or i + 1
      items[#items + 1] = form:sub(i, last)
      i = last + 1
    else
      items[#items + 1] = string.char(c)
      i = i + 1
    end
  end
end

-- How the engine's text form writes a character of a string literal
-- (Haskell's escapes) where it is not the character itself.
local SHOWN = { ["\a"] = "\\a", ["\b"] = "\\b", ["\t"] = "\\t", ["\n"] = "\\n", ["\v"] = "\\v",
  ["\f"] = "\\f", ["\r"] = "\\r", ["\\"] = "\\\\", ['"'] = '\\"' }
local function shown(c)
  return SHOWN[c] or c
end

-- White space as the marker trims it, and the marker's escapes, keyed by
-- the characters' items in the written form (read_literal). TRIMMED_PLAIN
-- and TRIMMED_ESCAPES are the trimmed characters written as themselves and
-- the letters after the backslash of those written as escapes.
local BLANK, ESCAPED, TRIMMED_PLAIN, TRIMMED_ESCAPES = {}, {}, {}, {}
for c in MARKER.trimmed:gmatch(".") do
  BLANK[shown(c)] = true
  if shown(c) == c then
    TRIMMED_PLAIN[c:byte()] = true
  else
    TRIMMED_ESCAPES[shown(c):sub(2)] = true
  end
end
for _, escape in ipairs(MARKER.escapes) do
  ESCAPED[shown(escape.char)] = escape.text
end

-- The words of the kinds with their separator, each with the written form
-- of the formula a marker of that kind stands right before.
local MARKED_KINDS = {}
for _, kind in ipairs(MARKER.kinds) do
  MARKED_KINDS[#MARKED_KINDS + 1] = { word = kind.word .. MARKER.separator, math = ',Math ' .. kind.math_type .. ' "' }
end

-- The kind whose word (and separator) begins at `at`, or nil.
local function marked_kind_at(form, at)
  for _, kind in ipairs(MARKED_KINDS) do
    if form:sub(at, at + #kind.word - 1) == kind.word then
      return kind
    end
  end
end

-- The written form of a marker run, split where its kind and LaTeX go;
-- nil when the engine writes it otherwise than expected.
local marker_form = (function()
  local probe = MARKER.prefix .. INLINE .. MARKER.separator .. "Q"
  local ok, form = pcall(function()
    return tostring(pandoc.Plain({ marker_run(INLINE, "Q") }))
  end)
  if not ok or type(form) ~= "string" then
    return nil
  end
  local inner = form:match("^Plain %[(.*)%]$")
  local at = inner and inner:find(probe, 1, true)
  if not at or inner:find("Q", at + #probe, true) then
    return nil
  end
  return { head = inner:sub(1, at + #MARKER.prefix - 1), tail = inner:sub(at + #probe) }
end)()

-- Whether position `at` of a text form lies outside every string literal:
-- the quotes before it that are not escaped are even in number. (Text such
-- as an attribute value can hold what looks like a formula's form.)
local function outside_literals(form, at)
  local head = form:sub(1, at - 1)
  local _, quotes = head:gsub('"', "")
  local from = 1
  while true do
    local p = head:find('\\"', from, true)
    if not p then
      break
    end
    -- Escaped when an odd run of backslashes ends right before it.
    local first = p
    while first > 1 and head:byte(first - 1) == 92 do
      first = first - 1
    end
    if (p - first + 1) % 2 == 1 then
      quotes = quotes - 1
    end
    from = p + 2
  end
  return quotes % 2 == 0
end

-- The text form a block has once its formulas are marked, told from its
-- form before: the marker run's form goes before each formula, with the
-- formula's LaTeX trimmed and escaped in the written form itself. Nil when
-- the form cannot be read.
local function marked_form(form)
  local parts, from = {}, 1
  local at = 1
  while true do
    -- Plain text first: a pattern is tried at every position of the form.
    local s = form:find("Math ", at, true)
    if not s then
      break
    end
    local _, e, kind = form:find('^Math (%a+)Math "', s)
    local open = form:byte(s - 1)
    if not e or not (open == 91 or open == 40 or open == 44) or not outside_literals(form, s) then
      at = s + 5
    else
      local close, items = read_literal(form, e)
      if not close then
        return nil
      end
      local word = KIND_OF[kind .. "Math"]
      if word then
        local first, last = 1, #items
        while first <= last and BLANK[items[first]] do
          first = first + 1
        end
        while last >= first and BLANK[items[last]] do
          last = last - 1
        end
        local text = {}
        for k = first, last do
          text[#text + 1] = ESCAPED[items[k]] or items[k]
        end
        parts[#parts + 1] = form:sub(from, s - 1)
        parts[#parts + 1] = marker_form.head .. word .. MARKER.separator
          .. table.concat(text) .. marker_form.tail .. ","
        from = s
      end
      at = close + 1
    end
  end
  parts[#parts + 1] = form:sub(from)
  return table.concat(parts)
end

local filter = { Math = mark_math }

-- Whether forms told by marked_form are the engine's own: checked once on
-- a block with formulas in every place and of every awkward kind.
local forms_told = marker_form ~= nil and (function()
  local tricky = " \n\t\u{E9}1 \"q\" \\alpha & <x> \u{4E2D}2 \14H \1\r\n "
  local math = function(t, text)
    return pandoc.Math(t, text)
  end
  local probe = pandoc.Para({
    pandoc.Str("a"), math("InlineMath", tricky), pandoc.Space(),
    pandoc.Emph({ math("DisplayMath", "x") }),
    pandoc.Note({ pandoc.Plain({ math("InlineMath", "n<1") }) }),
    pandoc.Link({ math("InlineMath", "l") }, "u"),
    pandoc.Image({ math("InlineMath", "i") }, "p.png"),
    pandoc.Cite({ pandoc.Str("@k") }, { pandoc.Citation("k", "NormalCitation", {}, { math("InlineMath", "c") }) }),
    pandoc.Str("Math InlineMath \"no\""),
  })
  local ok, same = pcall(function()
    return marked_form(tostring(probe)) == tostring(probe:walk(filter))
  end)

  return ok and same
end)()

-- Whether a block's text form shows a formula.
local MATH_FORMS = {}
for _, kind in ipairs(MARKER.kinds) do
  MATH_FORMS[#MATH_FORMS + 1] = "Math " .. kind.math_type
end
local function shows_math(form)
  for _, math in ipairs(MATH_FORMS) do
    if form:find(math, 1, true) then
      return true
    end
  end
  return false
end

-- Markers the build wrote into the engine's input (DORVEL_FORMULA_MARKERS
-- names the file to leave when they cannot be trusted). The build writes
-- them only where it is sure of a formula, and refuses a manuscript that
-- holds "MTLATEX:" itself, so every "MTLATEX:" in the document is one of
-- them: a block whose markers all stand right before their formulas, each
-- with the formula's exact kind and LaTeX, is as marking would make it. A
-- marker anywhere else (in code, in text, in an attribute, before no
-- formula or one of the other kind) means the input was read otherwise
-- than the build expected: the document cannot be trusted, and the build
-- runs the engine again on its input without markers.
local MARKER_TEXT = MARKER.run_head .. MARKER.prefix

-- The form without its marker runs; nil when a marker stands anywhere
-- but right before a formula of its kind.
local function strip_markers(form)
  local head, tail = marker_form.head, marker_form.tail
  local parts, from, at = {}, 1, 1
  while true do
    local s = form:find(head, at, true)
    if not s then
      break
    end
    local e = form:find(tail, s + #head, true)
    if not e then
      return nil
    end
    local stop = e + #tail - 1
    local kind = marked_kind_at(form, s + #head)
    if not kind or form:sub(stop + 1, stop + #kind.math) ~= kind.math then
      return nil
    end
    parts[#parts + 1] = form:sub(from, s - 1)
    from = stop + 2 -- the marker and the comma after it
    at = from
  end
  parts[#parts + 1] = form:sub(from)
  return table.concat(parts)
end

-- The closing quote of the string literal whose opening quote is at `at`.
local function literal_end(form, at)
  local i = at + 1
  while true do
    local p = form:find('[\\"]', i)
    if not p or form:byte(p) == 34 then
      return p
    end
    i = p + 2
  end
end

-- A formula's LaTeX literal as its marker holds it: trimmed of white space
-- and escaped for XML, told on the written form. An escape begins where a
-- run of backslashes of odd length ends.
local TRIMMED_ESCAPES = { t = true, n = true, v = true, f = true, r = true }
local function marker_literal(literal)
  local first, last = 1, #literal
  while first <= last do
    if TRIMMED_PLAIN[literal:byte(first)] then
      first = first + 1
    elseif literal:byte(first) == 92 and TRIMMED_ESCAPES[literal:sub(first + 1, first + 1)] then
      first = first + 2
    else
      break
    end
  end
  while last >= first do
    if TRIMMED_PLAIN[literal:byte(last)] then
      last = last - 1
    elseif last - 1 >= first and TRIMMED_ESCAPES[literal:sub(last, last)] and literal:byte(last - 1) == 92 then
      local run = last - 1
      while run > first and literal:byte(run - 1) == 92 do
        run = run - 1
      end
      if (last - run) % 2 == 0 then
        break
      end
      last = last - 2
    else
      break
    end
  end
  return (literal:sub(first, last):gsub("\\?.", ESCAPED))
end

-- Whether a block's form with written markers is the form marking would
-- give it (what marked_form of its form without markers tells, only
-- cheaper): every marker right before a formula of its kind with the
-- formula's own LaTeX, and no formula without one. False also where the
-- form holds anything that merely looks like a formula or a marker; the
-- slower path decides those.
local function written_as_marked(form)
  local head, tail = marker_form.head, marker_form.tail
  local function plain(segment)
    return not segment:find("Math ", 1, true) and not segment:find(MARKER.prefix, 1, true)
  end
  local from = 1
  while true do
    local s = form:find(head, from, true)
    if not s then
      return plain(form:sub(from))
    end
    if not plain(form:sub(from, s - 1)) then
      return false
    end
    local at = s + #head
    local kind = marked_kind_at(form, at)
    local e = kind and form:find(tail, at, true)
    if not e then
      return false
    end
    local latex = form:sub(at + #kind.word, e - 1)
    local stop = e + #tail - 1
    if form:sub(stop + 1, stop + #kind.math) ~= kind.math then
      return false
    end
    local open = stop + #kind.math
    local close = literal_end(form, open)
    if not close or latex:find(MARKER.prefix, 1, true)
        or marker_literal(form:sub(open + 1, close - 1)) ~= latex then
      return false
    end
    from = close + 1
  end
end

local function drop_marker(raw)
  if raw.format == MARKER.raw_format and raw.text:sub(1, #MARKER_TEXT) == MARKER_TEXT then
    return {}
  end
end

-- A block that holds math with its formulas marked, told from the form it
-- has without markers (`bare`); the chain is told the new form. `current`
-- is the block's form when it holds markers written into the input: the
-- block stays as it is when they are the ones marking would make.
local function marked_anew(block, bare, current, remember)
  local told = (current or remember) and marked_form(bare)
  if current and told == current then
    return block
  end
  -- Written markers whose formulas' text differs from what the build read
  -- (a macro applied, say) go; every formula is marked anew.
  local marked = (current and block:walk({ RawInline = drop_marker }) or block):walk(filter)
  if remember and told then
    remember(marked, told)
  end
  return marked
end

-- The document with its formulas marked. With markers written into the
-- input (`written`), nil when they cannot be trusted.
local function mark_document(doc, text_form, remember, written)
  if written and (not (forms_told and marker_form)
      or tostring(pandoc.Pandoc({}, doc.meta)):find(MARKER.prefix, 1, true)) then
    return nil
  end
  local revised_head = marker_form and "Para [" .. marker_form.head .. DISPLAY .. MARKER.separator
  local blocks = doc.blocks
  for i = 1, #blocks do
    local block = blocks[i]
    local form = text_form(block)
    if written and form:find(MARKER.prefix, 1, true) then
      local bare = not written_as_marked(form) and strip_markers(form)
      -- A display formula opening a paragraph with a revision token
      -- ("revision=...", the one the revision filter reads) was for that
      -- filter, which saw the marker first; the word alone in the text is
      -- no such token.
      if bare == nil or (bare and bare:find(MARKER.prefix, 1, true))
          or (form:find(revised_head, 1, true) and form:find("revision=", 1, true)) then
        return nil
      end
      if bare then
        blocks[i] = marked_anew(block, bare, form, remember)
      end
    elseif shows_math(form) then
      -- Only the blocks that hold math are walked and made anew; the
      -- others stay the objects they were.
      blocks[i] = marked_anew(block, form, false, remember)
    end
  end
  doc.blocks = blocks
  mark_abstract(doc.meta)
  return doc
end

function Pandoc(doc)
  local switch = pandoc.system.environment().VQD_ENABLE_MATHTYPE_MARKERS or ""
  if FORMAT ~= "docx" or switch:lower() ~= "true" then
    return nil
  end
  -- Which blocks hold a formula is told from their text forms (walking
  -- every block of a long manuscript costs far more than marking its
  -- formulas); a chain of filters run in one Lua state knows most forms
  -- already, and is told the forms of the blocks made here.
  local text_form = rawget(_G, "DORVEL_TEXT_FORM") or tostring
  local remember = forms_told and rawget(_G, "DORVEL_REMEMBER_FORM")
  local written = pandoc.system.environment().DORVEL_FORMULA_MARKERS or ""
  local marked = mark_document(doc, text_form, remember, written ~= "")
  if marked then
    return marked
  end
  local handle = io.open(written, "w")
  if not handle then
    error("cannot write " .. written, 0)
  end
  handle:write("untrusted\n")
  handle:close()
  -- The build runs the engine again; the rest of this run has nothing to do.
  return pandoc.Pandoc({}, doc.meta)
end
