-- Native Word cross-references for DOCX builds (VQD_DOCX_NATIVE_CROSSREFS).
--
-- The defaults file runs this filter twice. Before the cross-reference
-- filter (preparation) it marks the number placeholders of the numbering
-- templates with Spans, so the numbers that filter renders can be found
-- again. After it (conversion) every figure, table and equation number
-- becomes a SEQ field inside a bookmark, every numeric reference a REF field
-- to that bookmark, and every numbered heading a hidden "VQD_NATIVE_HEADING:"
-- record that the finishing pass turns into Word's own list numbering. The
-- cached field results are the rendered numbers, so the document reads
-- correctly before Word updates its fields.

local helpers = dofile(pandoc.path.join({ pandoc.path.directory(PANDOC_SCRIPT_FILE), "native_field_helpers.lua" }))
local json = helpers.load("ordered_json.lua")

local stringify = pandoc.utils.stringify
local msg = helpers.messages("[native-crossrefs] ")

local PREPARED = "vqd-native-crossrefs-prepared"

local NUMBER = "vqd-native-number"
local CHILD_NUMBER = "vqd-native-child-number"
local PARENT_REFERENCE = "vqd-native-parent-reference"
local CHILD_REFERENCE = "vqd-native-child-reference"
local HEADING_TITLE = "vqd-native-heading-title"
local MARKERS = { NUMBER, CHILD_NUMBER, PARENT_REFERENCE, CHILD_REFERENCE, HEADING_TITLE }

-- ---------------------------------------------------------------------------
-- Preparation

local INLINE_TEMPLATES = {
  { key = "figureTemplate", default = "$$figureTitle$$ $$i$$$$titleDelim$$ $$t$$", marks = { i = NUMBER } },
  { key = "tableTemplate", default = "$$tableTitle$$ $$i$$$$titleDelim$$ $$t$$", marks = { i = NUMBER } },
  { key = "subfigureTemplate", default = "$$figureTitle$$ $$i$$$$titleDelim$$ $$t$$. $$ccs$$", marks = { i = NUMBER } },
  { key = "subfigureChildTemplate", default = "$$i$$", marks = { i = CHILD_NUMBER } },
  { key = "subfigureRefIndexTemplate", default = "$$i$$$$suf$$ ($$s$$)",
    marks = { i = PARENT_REFERENCE, s = CHILD_REFERENCE } },
  { key = "eqnIndexTemplate", default = "($$i$$)", marks = { i = NUMBER } },
  { key = "secHeaderTemplate", default = "$$i$$$$secHeaderDelim[n]$$$$t$$", marks = { i = NUMBER, t = HEADING_TITLE } },
}

local DEFAULT_EQN_BLOCK = table.concat({
  "+:------+:--------------------------------------------------:+--------:+",
  "|       | $$t$$                                              | $$nmi$$ |",
  "+-------+----------------------------------------------------+---------+",
}, "\n")

local function is_structured(value)
  local kind = pandoc.utils.type(value)
  return kind == "Inlines" or kind == "Blocks" or kind == "Inline" or kind == "Block"
end

-- An inline template as inlines: text is read as Markdown and must give no
-- block or one paragraph.
local function inline_template(value, default)
  if value ~= nil and is_structured(value) then
    if pandoc.utils.type(value) == "Inline" then
      return pandoc.Inlines({ value })
    end
    return value
  end
  local text = value == nil and default or stringify(value)
  local blocks = pandoc.read(text, "markdown").blocks
  if #blocks == 0 then
    return pandoc.Inlines({})
  end
  if #blocks ~= 1 or (blocks[1].t ~= "Para" and blocks[1].t ~= "Plain") then
    error("[native-crossrefs] An inline crossref template must contain one paragraph", 0)
  end
  return blocks[1].content
end

-- Wraps every placeholder ($$name$$) named in `marks` in a Span of its class.
local function mark_placeholders(value, marks)
  return value:walk({
    Math = function(m)
      local class = marks[helpers.trim(m.text)]
      if class then
        return pandoc.Span({ m }, pandoc.Attr("", { class }))
      end
    end,
  })
end

local function prepare(doc)
  for _, template in ipairs(INLINE_TEMPLATES) do
    local inlines = inline_template(doc.meta[template.key], template.default)
    local marked = mark_placeholders(inlines, template.marks)
    if pandoc.utils.type(marked) == "Blocks" then
      doc.meta[template.key] = pandoc.MetaBlocks(marked)
    else
      doc.meta[template.key] = pandoc.MetaInlines(marked)
    end
  end
  -- The equation number goes into the block as text ($$nmi$$), so that the
  -- conversion can bookmark it.
  local block = doc.meta.eqnBlockTemplate
  local blocks
  if block == nil or not is_structured(block) then
    blocks = pandoc.read(block == nil and DEFAULT_EQN_BLOCK or stringify(block), "markdown").blocks
  elseif pandoc.utils.type(block) == "Inlines" or pandoc.utils.type(block) == "Inline" then
    blocks = pandoc.Blocks({ pandoc.Plain(block) })
  else
    blocks = block
  end
  doc.meta.eqnBlockTemplate = pandoc.MetaBlocks(blocks:walk({
    Math = function(m)
      if helpers.trim(m.text) == "i" then
        m.text = "nmi"
        return m
      end
    end,
  }))
  doc.meta.tableEqns = true
  doc.meta[PREPARED] = true
  return doc
end

-- ---------------------------------------------------------------------------
-- Conversion state

local state

local function has_class(el, class)
  return el.classes ~= nil and el.classes:includes(class)
end

-- The marker Spans of a class in a list of inlines or blocks, in document
-- order.
local function markers_of(content, class)
  local found = {}
  content:walk({
    Span = function(span)
      if has_class(span, class) then
        found[#found + 1] = span
      end
    end,
  })
  return found
end

local function bookmark(content, name)
  return pandoc.Span(content, pandoc.Attr(name, {}, {}))
end

-- Replaces the one marker Span of `class` in `content` by what `build`
-- makes of it.
local function replace_marker(content, class, build)
  local done = false
  return content:walk({
    Span = function(span)
      if not done and has_class(span, class) then
        done = true
        return build(span)
      end
    end,
  })
end

local function meta_text(key, default)
  local value = state.meta[key]
  if value == nil then
    return default
  end
  local text = helpers.trim(stringify(value))
  return text ~= "" and text or default
end

local function meta_number(key, default)
  local value = state.meta[key]
  if value == nil then
    return default
  end
  return tonumber(stringify(value)) or default
end

-- ---------------------------------------------------------------------------
-- Headings

-- The reading text of inlines, cut at the number and title markers: the text
-- before the number, the number, the text between number and title.
local function heading_parts(content)
  local parts = { before = {}, number = nil, gap = {}, title_at_top = false, order_ok = true, numbers = 0, titles = 0 }
  local phase = "before"
  local function visit(inlines, top)
    for _, el in ipairs(inlines) do
      if el.t == "Span" and has_class(el, NUMBER) then
        parts.numbers = parts.numbers + 1
        parts.number = stringify(el.content)
        parts.number_at_top = top
        if phase ~= "before" then
          parts.order_ok = false
        end
        phase = "gap"
      elseif el.t == "Span" and has_class(el, HEADING_TITLE) then
        parts.titles = parts.titles + 1
        parts.title_at_top = top
        if phase ~= "gap" then
          parts.order_ok = false
        end
        phase = "after"
      elseif el.content ~= nil and pandoc.utils.type(el.content) == "Inlines" then
        visit(el.content, false)
      elseif phase == "before" or phase == "gap" then
        local text = (el.t == "Space" or el.t == "SoftBreak" or el.t == "LineBreak") and " " or stringify(el)
        table.insert(phase == "before" and parts.before or parts.gap, text)
      end
    end
  end
  visit(content, true)
  parts.before = table.concat(parts.before)
  parts.gap = table.concat(parts.gap)
  return parts
end

local function digit_pattern(number)
  local runs, last = 0, nil
  local pattern = number:gsub("%d+", function(digits)
    runs = runs + 1
    last = digits
    return "%" .. runs
  end)
  return pattern, runs, last
end

local function hidden_record_run(record)
  local text = "VQD_NATIVE_HEADING:" .. json.encode(record)
  return pandoc.RawInline("openxml",
    '<w:r><w:rPr><w:vanish/></w:rPr><w:t xml:space="preserve">' .. helpers.xml_escape(text) .. "</w:t></w:r>")
end

local mark_caption

local function native_heading(h)
  local parts = heading_parts(h.content)
  if parts.numbers == 0 then
    return nil
  end
  local pattern, runs, last = digit_pattern(parts.number)
  local native = parts.numbers == 1 and parts.titles == 1 and parts.order_ok and parts.number_at_top
    and parts.title_at_top and h.level <= 9 and runs == h.level and not parts.number:find("[^%d%.%-]")
  if not native then
    msg.warn("Custom heading numbering in " .. h.identifier .. "; keeping Pandoc numbering")
    return mark_caption(h, "sec", h.content, function(content) h.content = content end)
  end
  local depth = meta_number("sectionsDepth", 6)
  local record = json.object({
    { "level", h.level },
    { "number", parts.number },
    { "start", math.tointeger(tonumber(last)) or tonumber(last) },
    { "pattern", parts.before .. pattern .. helpers.rtrim(parts.gap) },
    { "suffix", helpers.ends_in_space(parts.gap) and "space" or "nothing" },
    { "depth", math.tointeger(depth) or depth },
  })
  local title = pandoc.Inlines({})
  local seen = false
  for _, el in ipairs(h.content) do
    if el.t == "Span" and has_class(el, HEADING_TITLE) then
      seen = true
      title:extend(el.content)
    elseif seen then
      title:insert(el)
    end
  end
  local name = state.next_name()
  h.content = pandoc.Inlines({ hidden_record_run(record), bookmark(title, name) })
  if h.identifier ~= "" then
    state.targets[h.identifier] = { bookmark = name, number = parts.number, switches = "\\r \\h", kind = "sec" }
  end
  state.native_levels[h.level] = true
  state.section_bookmarks = state.section_bookmarks + 1
  return h
end

-- ---------------------------------------------------------------------------
-- Sequence fields

local function sequence_name(kind)
  if kind == "fig" then
    return meta_text("figureTitle", "Figure")
  elseif kind == "tbl" then
    return meta_text("tableTitle", "Table")
  end
  return "Equation"
end

local function quoted_sequence(name)
  -- Letters, digits, underscores and non-ASCII bytes stand bare.
  if name ~= "" and not name:find("[^%w_\128-\255]") then
    return name
  end
  return '"' .. name:gsub('[\\"]', "\\%0") .. '"'
end

-- The number content of item `id` of `kind` as fields: a SEQ field (with a
-- chapter STYLEREF or prefix text before it), or the rendered number when it
-- is not an Arabic item number.
local function sequence_content(kind, id, number, content)
  local prefix, digits = number:match("^(.-)(%d+)$")
  local chapters = helpers.meta_flag(state.meta.chapters)
  if not digits or (prefix ~= "" and not chapters) then
    msg.warn("Keeping Pandoc numbering for " .. id .. "; SEQ requires Arabic item numbers")
    return content
  end
  local value = tonumber(digits)
  local native_chapter = meta_number("chaptersDepth", 1) == 1 and state.native_levels[1]
    and prefix:match("^%d+%D+$") ~= nil
  local previous = state.sequences[kind]
  local expected = (previous and previous.prefix == prefix) and previous.value + 1 or 1
  local changed = previous == nil or previous.prefix ~= prefix
  state.sequences[kind] = { prefix = prefix, value = value }

  local instruction = "SEQ " .. quoted_sequence(sequence_name(kind)) .. " \\* ARABIC"
  if native_chapter then
    instruction = instruction .. " \\s 1"
  end
  if value ~= expected or (changed and prefix ~= "" and not native_chapter) then
    instruction = instruction .. " \\r " .. digits
  end
  local out = pandoc.Inlines({})
  if native_chapter then
    local chapter, delimiter = prefix:match("^(%d+)(%D+)$")
    out:extend(helpers.field("STYLEREF 1 \\n \\t", pandoc.Inlines({ pandoc.Str(chapter) })))
    out:insert(pandoc.Str(delimiter))
  elseif prefix ~= "" then
    out:insert(pandoc.Str(prefix))
  end
  out:extend(helpers.field(instruction, pandoc.Inlines({ pandoc.Str(prefix ~= "" and digits or number) })))
  state.seq_fields = state.seq_fields + 1
  return out
end

-- Bookmarks the number marker of an element's caption (or of the element):
-- `content` is where the marker lies, `store` puts the new content back.
mark_caption = function(el, kind, content, store)
  local class = kind == "subfig" and CHILD_NUMBER or NUMBER
  local found = markers_of(content, class)
  if #found == 0 then
    return nil
  end
  if #found > 1 then
    msg.warn("Ambiguous number template in " .. el.identifier .. "; keeping its original numbering")
    return nil
  end
  local number = stringify(found[1].content)
  local name = state.next_name()
  store(replace_marker(content, class, function(span)
    local inner = span.content
    if kind == "fig" or kind == "tbl" or kind == "eq" then
      inner = sequence_content(kind, el.identifier, number, inner)
    end
    return bookmark(inner, name)
  end))
  state.targets[el.identifier] = { bookmark = name, number = number, switches = "\\h", kind = kind,
    parent = state.subfigure_parent[el.identifier] }
  return el
end

local function unmark_images(blocks)
  return blocks:walk({
    Image = function(img)
      img.caption = img.caption:walk({
        Span = function(span)
          for _, class in ipairs(MARKERS) do
            if has_class(span, class) then
              return span.content
            end
          end
        end,
      })
      return img
    end,
  })
end

-- Bookmarks the caption number of a figure or table.
local function mark_long_caption(el, kind)
  mark_caption(el, kind, el.caption.long, function(content)
    local caption = el.caption
    caption.long = content
    el.caption = caption
  end)
  return el
end

local function numbered_blocks()
  return {
    traverse = "topdown",
    Figure = function(fig)
      if not fig.identifier:match("^fig:") then
        return nil
      end
      fig.content = unmark_images(fig.content)
      return mark_long_caption(fig, state.subfigure_parent[fig.identifier] and "subfig" or "fig")
    end,
    Table = function(tbl)
      if not tbl.identifier:match("^tbl:") then
        return nil
      end
      return mark_long_caption(tbl, "tbl")
    end,
    Div = function(div)
      if not div.identifier:match("^eq:") then
        return nil
      end
      mark_caption(div, "eq", div.content, function(content) div.content = content end)
      return div
    end,
  }
end

-- ---------------------------------------------------------------------------
-- References

local REFERENCE_KINDS = { fig = true, tbl = true, eq = true, sec = true }

local function ref_field(target, switches, content)
  state.ref_fields = state.ref_fields + 1
  return helpers.field("REF " .. target.bookmark .. " " .. switches, content)
end

local function subfigure_link(link, id, target)
  local parent = state.targets[target.parent]
  local parents = markers_of(link.content, PARENT_REFERENCE)
  local children = markers_of(link.content, CHILD_REFERENCE)
  if parent == nil or #parents ~= 1 or #children ~= 1 or stringify(parents[1].content) ~= parent.number
    or stringify(children[1].content) ~= target.number then
    msg.warn("Custom subfigure reference for " .. id .. "; keeping its Link")
    return nil
  end
  local content = replace_marker(link.content, PARENT_REFERENCE, function(span)
    return ref_field(parent, "\\h", span.content)
  end)
  return replace_marker(content, CHILD_REFERENCE, function(span)
    return ref_field(target, "\\h", span.content)
  end)
end

local TRAILING = { Span = true, Emph = true, Strong = true, SmallCaps = true }

-- With nameInLink the link holds the prefix word too ("Figure 2"): the
-- number at the end of its last text becomes the field.
local function cut_trailing_number(inlines, number, make_field)
  local last = inlines[#inlines]
  if last == nil then
    return nil
  end
  if last.t == "Str" then
    if #last.text < #number or last.text:sub(-#number) ~= number then
      return nil
    end
    local out = pandoc.Inlines({})
    for i = 1, #inlines - 1 do
      out:insert(inlines[i])
    end
    local head = last.text:sub(1, #last.text - #number)
    if head ~= "" then
      out:insert(pandoc.Str(head))
    end
    out:extend(make_field(pandoc.Inlines({ pandoc.Str(number) })))
    return out
  end
  if TRAILING[last.t] then
    local inner = cut_trailing_number(last.content, number, make_field)
    if inner == nil then
      return nil
    end
    last.content = inner
    return inlines
  end
  return nil
end

local function reference_link(link)
  local id = link.target:match("^#(.+)$")
  if not id then
    return nil
  end
  local kind = id:match("^([^:]+):")
  if not kind or not REFERENCE_KINDS[kind] then
    return nil
  end
  local target = state.targets[id]
  if target == nil then
    msg.warn("No marked number for " .. id .. "; keeping its Link")
    return nil
  end
  if target.kind == "subfig" then
    return subfigure_link(link, id, target)
  end
  if stringify(link.content) == target.number then
    return ref_field(target, target.switches, link.content)
  end
  if helpers.meta_flag(state.meta.nameInLink) then
    local converted = cut_trailing_number(link.content, target.number, function(content)
      return ref_field(target, target.switches, content)
    end)
    if converted then
      return converted
    end
  end
  msg.warn("Custom reference text for " .. id .. "; keeping its Link")
  return nil
end

-- ---------------------------------------------------------------------------

local function convert(doc)
  local identifiers = helpers.document_identifiers(doc)
  state = {
    meta = doc.meta,
    targets = {},
    native_levels = {},
    sequences = {},
    subfigure_parent = {},
    next_name = helpers.bookmark_names(helpers.bookmark_namespace(), identifiers),
    ref_fields = 0,
    seq_fields = 0,
    section_bookmarks = 0,
  }
  doc:walk({
    Figure = function(fig)
      if fig.classes:includes("subfigures") then
        fig.content:walk({
          Figure = function(child)
            if child.identifier ~= "" then
              state.subfigure_parent[child.identifier] = fig.identifier
            end
          end,
        })
      end
    end,
  })
  doc = doc:walk({ Header = native_heading })
  doc = doc:walk(numbered_blocks())
  doc = doc:walk({ Link = reference_link })
  doc = doc:walk({
    Span = function(span)
      for _, class in ipairs(MARKERS) do
        if has_class(span, class) then
          return span.content
        end
      end
    end,
  })
  doc.meta[PREPARED] = nil
  msg.debug(string.format("Emitted %d REF fields, %d SEQ fields, %d section bookmarks",
    state.ref_fields, state.seq_fields, state.section_bookmarks))
  return doc
end

return {
  {
    Pandoc = function(doc)
      if FORMAT ~= "docx" or not helpers.env_flag("VQD_DOCX_NATIVE_CROSSREFS") then
        return nil
      end
      if doc.meta[PREPARED] ~= nil then
        return convert(doc)
      end
      return prepare(doc)
    end,
  },
}
