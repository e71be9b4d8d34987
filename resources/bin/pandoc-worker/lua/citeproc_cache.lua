-- Citation processing that reuses an earlier build's results.
--
-- What Pandoc's citation processing gives is fixed by its input: the
-- ordered list of citations (with prefixes, suffixes, modes and note
-- numbers), the bibliography, the style, its locale and the options read
-- from the metadata. When all of that is as it was in an earlier build,
-- the rendering of every citation and the bibliography are taken from the
-- cache folder and put in place instead of running the processor again.
--
-- What the processor does to a document (Pandoc 3.10), and how it is
-- repeated here:
--   * every Cite keeps its citations and gets its rendering as content:
--     the rendering of the n-th Cite is stored and put back;
--   * in the inline lists that hold a Cite, a blank before a Cite whose
--     rendering is one note or superscript goes, and so does a lone "."
--     after a Cite whose text ends with "." (notes are never moved after
--     punctuation here: note styles and `notes-after-punctuation` are
--     left to the processor);
--   * the bibliography goes into each top-level Div "refs" (or "...__refs"),
--     or else after the last block, behind a title or an unnumbered last
--     heading;
--   * spans of the classes "csl-quoted" and "csl-note" lose or change
--     their class anywhere: a document that holds a "csl-" class is left
--     to the processor, and so is one with sections that reset citation
--     positions, Cites in its metadata or in other Cites, or a "refs"
--     element other than a top-level Div.
-- Before an entry is kept, it is put in place on the very document the
-- processor ran on and the two results compared; an entry that would not
-- give the processor's result, or a run that warned, is not kept.
--
-- Entries are files named by the digest of their input, in the folder
-- DORVEL_CITEPROC_CACHE; each starts with a header line that carries that
-- digest and the lengths of the rest, so a damaged entry is found, removed
-- and made anew.
-- The worker (Node) bounds the folder and marks entries as used; this file
-- writes what happened to DORVEL_CITEPROC_REPORT when that is set.

local M = {}

local FORMAT = "dorvel-citeproc-cache 2"
local ENTRY_SUFFIX = ".entry"

-- The metadata the processor reads.
local RELEVANT_META = {
  "bibliography", "citation-abbreviations", "citation-style", "csl", "lang", "link-bibliography",
  "link-citations", "locale", "nocite", "notes-after-punctuation", "reference-section-title",
  "references", "suppress-bibliography",
}

local BLOCKS = getmetatable(pandoc.Blocks({}))
local sha1 = pandoc.utils.sha1
local stringify = pandoc.utils.stringify

local HERE = debug.getinfo(1, "S").source:sub(2):match("^(.*)[/\\]") or "."
local cite_forms = dofile(HERE .. "/cite_forms.lua")

local function blocks_of(list)
  return setmetatable(list, BLOCKS)
end

local function report(text)
  local file = os.getenv("DORVEL_CITEPROC_REPORT")
  if file and file ~= "" then
    local handle = io.open(file, "w")
    if handle then
      handle:write(text, "\n")
      handle:close()
    end
  end
end

-- ---- what the processor reads ----

local function holds_cite(form)
  return form:find("Cite [", 1, true) ~= nil
end

local function names_refs(form)
  return form:find('("refs",', 1, true) ~= nil or form:find('__refs",', 1, true) ~= nil
end

local function is_refs_div(block)
  if block.t ~= "Div" then
    return false
  end
  local id = block.identifier
  return id == "refs" or (#id >= 6 and id:sub(-6) == "__refs")
end

-- The text of a metadata value as the processor reads a file name; nil
-- for values of other kinds.
local function meta_text(value)
  local kind = pandoc.utils.type(value)
  if kind == "string" then
    return value
  elseif kind == "Inlines" then
    return stringify(value)
  end
  return nil
end

local function read_file(file)
  local handle = io.open(file, "rb")
  if not handle then
    return nil
  end
  local contents = handle:read("a")
  handle:close()
  return contents
end

-- The bytes of a file the processor reads, found as the engine finds it:
-- an absolute path as it is, a relative one in the first folder of the
-- resource path that holds it. Addresses go through the engine's own
-- fetch (which costs more than reading a file).
local function fetch(name)
  if not name:match("^%a[%w+.-]*:") then
    if name:sub(1, 1) == "/" then
      return read_file(name)
    end
    -- Relative paths are taken from the engine's working folder (PWD).
    local cwd = os.getenv("PWD") or "."
    for _, dir in ipairs(PANDOC_STATE.resource_path or { "." }) do
      local folder = dir:sub(1, 1) == "/" and dir or (dir == "." and cwd or cwd .. "/" .. dir)
      local contents = read_file(folder .. "/" .. name)
      if contents then
        return contents
      end
    end
  end
  local ok, _, contents = pcall(pandoc.mediabag.fetch, name)
  if ok and type(contents) == "string" then
    return contents
  end
  return nil
end

-- The style's name and bytes, or nil and the reason the processor is left
-- to run.
local function style_part(meta)
  local value = meta.csl
  if value == nil then
    value = meta["citation-style"]
  end
  if value == nil then
    local dir = PANDOC_STATE.user_data_dir
    local bytes = dir and read_file(dir .. "/default.csl") or ""
    return "default\0" .. sha1(bytes), bytes
  end
  local name = meta_text(value)
  if not name then
    return nil, "style named by a value of another kind"
  end
  if not name:find(".", 1, true) and name:sub(1, 5) ~= "data:" then
    name = name .. ".csl"
  end
  local bytes = fetch(name)
  if not bytes then
    return nil, "style not readable"
  end
  return name .. "\0" .. sha1(bytes), bytes
end

-- Only in-text styles are repeated here: a note style makes notes of its
-- citations and moves them around the punctuation.
local function in_text_style(bytes)
  if bytes:find("independent-parent", 1, true) then
    return false
  end
  local class = bytes:match("<style%s[^>]-class%s*=%s*[\"'](%a[%a-]*)[\"']")
  return class == "in-text"
end

local function file_list(value)
  if value == nil then
    return {}
  end
  if pandoc.utils.type(value) == "List" then
    return value
  end
  return { value }
end

-- Everything the processor reads besides the citations, as text; nil and
-- a reason when the document is left to the processor.
local function inputs_part(meta)
  local relevant = {}
  for _, key in ipairs(RELEVANT_META) do
    relevant[key] = meta[key]
  end
  local setting = meta["notes-after-punctuation"]
  if setting ~= nil and setting ~= false then
    return nil, "notes-after-punctuation"
  end
  local parts = { FORMAT, tostring(PANDOC_VERSION), tostring(pandoc.Pandoc({}, relevant)) }
  local style, bytes = style_part(meta)
  if not style then
    return nil, bytes
  end
  if not in_text_style(bytes) then
    return nil, "not an in-text style"
  end
  parts[#parts + 1] = style
  local abbreviations = meta["citation-abbreviations"]
  if abbreviations ~= nil then
    local name = meta_text(abbreviations)
    if not name then
      return nil, "abbreviations named by a value of another kind"
    end
    if not name:find(".", 1, true) then
      name = name .. ".json"
    end
    local contents = fetch(name)
    if not contents then
      return nil, "abbreviations not readable"
    end
    parts[#parts + 1] = name .. "\0" .. sha1(contents)
  end
  for _, value in ipairs(file_list(meta.bibliography)) do
    local name = meta_text(value)
    if not name then
      return nil, "bibliography named by a value of another kind"
    end
    local contents = fetch(name)
    if not contents then
      return nil, "bibliography not readable"
    end
    parts[#parts + 1] = name .. "\0" .. sha1(contents)
  end
  return table.concat(parts, "\0")
end

-- The metadata other than nocite must hold nothing the processor changes.
local function meta_is_plain(meta)
  local rest = {}
  for key, value in pairs(meta) do
    if key ~= "nocite" then
      rest[key] = value
    end
  end
  local form = tostring(pandoc.Pandoc({}, rest))
  return not (holds_cite(form) or form:find("csl-", 1, true) or names_refs(form))
end

-- The plan of a document: the key of its citation input, how many Cites
-- it holds, its top-level "refs" Divs, the blocks that hold Cites (in
-- order) with their text forms and where their Cites stand in them
-- (`found`), and, for the paragraphs among them whose Cites are items of
-- their own inline list, where those stand in it (`tops`); nil and a
-- reason when the processor must run.
function M.plan(doc, text_form)
  local parts, refs_divs, cite_blocks, cite_order, tops, found = {}, {}, {}, {}, {}, {}
  for i, block in ipairs(doc.blocks) do
    local form = text_form(block)
    if form:find("csl-", 1, true) or form:find("reset-citation-positions", 1, true) then
      return nil, "csl- class or citation position reset"
    end
    if names_refs(form) then
      if not is_refs_div(block) or names_refs(tostring(block.content)) then
        return nil, "refs element other than a top-level Div"
      end
      refs_divs[#refs_divs + 1] = i
    end
    local cites = holds_cite(form) and cite_forms.cites(form)
    if cites == nil then
      return nil, "Cite inside a Cite, or a form that cannot be read"
    end
    if cites and #cites > 0 then
      for _, cite in ipairs(cites) do
        parts[#parts + 1] = form:sub(cite.start, cite.stop - 1)
      end
      cite_blocks[i] = true
      cite_order[#cite_order + 1] = i
      found[i] = { form = form, cites = cites }
      local top = cite_forms.top_level(form, #cites)
      if top then
        top.tag = block.t
        tops[i] = top
      end
    end
  end
  if not meta_is_plain(doc.meta) then
    return nil, "metadata holds citations or csl- classes"
  end
  -- Cites of nocite are processed too; the renderings are put in place in
  -- the blocks alone.
  if doc.meta.nocite ~= nil and holds_cite(tostring(pandoc.Pandoc({}, { nocite = doc.meta.nocite }))) then
    return nil, "nocite holds citations"
  end
  local inputs, reason = inputs_part(doc.meta)
  if not inputs then
    return nil, reason
  end
  local cites = #parts
  parts[#parts + 1] = inputs
  return {
    key = sha1(table.concat(parts, "\0")),
    cites = cites,
    cite_blocks = cite_blocks,
    cite_order = cite_order,
    found = found,
    tops = tops,
    refs_divs = refs_divs,
  }
end

-- ---- entries ----
--
-- An entry file: a header line "FORMAT KEY LENGTH FORMS" (the format, the
-- digest of the input, the byte lengths of the two parts that follow), the
-- renderings and the bibliography as a Pandoc JSON document (a Plain per
-- rendering, in order, then a Div with the bibliography), then the text
-- form of each rendering (its inline list as the engine writes it), each a
-- 4-byte length and the form, which the next build hands on with the
-- blocks that get the rendering instead of asking the engine for it.

local function entry_path(dir, key)
  return dir .. "/" .. key .. ENTRY_SUFFIX
end

local function unpack_forms(data, count)
  local forms, at = {}, 1
  for k = 1, count do
    local ok, form, next_at = pcall(string.unpack, "<s4", data, at)
    if not ok then
      return nil
    end
    forms[k], at = form, next_at
  end
  return at == #data + 1 and forms or nil
end

local function read_entry(dir, key)
  local file = entry_path(dir, key)
  local data = read_file(file)
  if not data then
    return nil
  end
  local header_end = data:find("\n", 1, true)
  local payload, blob
  if header_end then
    local format, digest, length, forms_length = data:sub(1, header_end - 1):match("^(.-) (%x+) (%d+) (%d+)$")
    length, forms_length = tonumber(length), tonumber(forms_length)
    if format == FORMAT and digest == key and length and forms_length
        and header_end + length + forms_length == #data then
      payload = data:sub(header_end + 1, header_end + length)
      blob = data:sub(header_end + length + 1)
    end
  end
  local ok, stored
  if payload then
    ok, stored = pcall(pandoc.read, payload, "json")
  end
  local blocks = ok and stored.blocks
  local forms = blocks and #blocks > 0 and blocks[#blocks].t == "Div" and unpack_forms(blob, #blocks - 1)
  if not forms then
    -- Damaged: removed, so that this run makes it anew.
    os.remove(file)
    return nil
  end
  local refs = blocks[#blocks]
  local cites = {}
  for k = 1, #blocks - 1 do
    cites[k] = blocks[k].content
  end
  return { cites = cites, refs = refs.content, refs_attr = refs.attr, forms = forms }
end

local function write_entry(dir, key, entry, forms)
  local blocks = {}
  for k, content in ipairs(entry.cites) do
    blocks[k] = pandoc.Plain(content)
  end
  blocks[#blocks + 1] = pandoc.Div(entry.refs, entry.refs_attr)
  local payload = pandoc.write(pandoc.Pandoc(blocks), "json")
  local packed = {}
  for k, form in ipairs(forms) do
    packed[k] = string.pack("<s4", form)
  end
  local blob = table.concat(packed)
  local file = entry_path(dir, key)
  local temporary = string.format("%s.tmp-%d-%06d", file, os.time(), math.random(0, 999999))
  local handle = io.open(temporary, "wb")
  if not handle then
    return false
  end
  local written = handle:write(FORMAT, " ", key, " ", tostring(#payload), " ", tostring(#blob), "\n", payload, blob)
  local closed = handle:close()
  if not (written and closed and os.rename(temporary, file)) then
    os.remove(temporary)
    return false
  end
  return true
end

-- ---- putting an entry in place ----

local function is_spacy(el)
  return el.t == "Space" or el.t == "SoftBreak"
end

local function is_note(el)
  return el.t == "Note" or el.t == "Superscript"
end

-- Whether a rendering changes what stands around its Cite.
local function moves_neighbours(content)
  if #content == 1 and is_note(content[1]) then
    return true
  end
  local text = stringify(content)
  return text:sub(-1) == "."
end

-- The processor's pass over an inline list, for in-text styles: a blank
-- between a non-blank and a Cite of one note or superscript goes; a Str
-- "." right after a Cite whose text ends with "." goes.
local function move_punctuation(list)
  local out, i, n = pandoc.Inlines({}), 1, #list
  local changed = false
  while i <= n do
    local x = list[i]
    if is_spacy(x) then
      out:insert(x)
      i = i + 1
    else
      local s, c = list[i + 1], list[i + 2]
      if s and c and is_spacy(s) and c.t == "Cite" and #c.content == 1 and is_note(c.content[1]) then
        out:insert(x)
        out:insert(c)
        i = i + 3
        changed = true
      elseif x.t == "Cite" and s and s.t == "Str" and s.text == "." and stringify(x.content):sub(-1) == "." then
        out:insert(x)
        i = i + 2
        changed = true
      else
        out:insert(x)
        i = i + 1
      end
    end
  end
  if changed then
    return out
  end
  return nil
end

local function truish(value)
  local kind = pandoc.utils.type(value)
  local text
  if kind == "boolean" then
    return value
  elseif kind == "string" then
    text = value
  elseif kind == "Inlines" then
    text = stringify(value)
  elseif kind == "Blocks" and #value == 1 and value[1].t == "Plain" then
    text = stringify(value[1].content)
  else
    return false
  end
  text = text:lower()
  return text == "t" or text == "true" or text == "yes"
end

local function reference_title(meta)
  local value = meta["reference-section-title"]
  local kind = pandoc.utils.type(value)
  if kind == "string" then
    return pandoc.Inlines({ pandoc.Str(value) })
  elseif kind == "Inlines" then
    return value
  elseif kind == "Blocks" and #value == 1 and (value[1].t == "Plain" or value[1].t == "Para") then
    return value[1].content
  end
  return nil
end

local function unique_append(first, second, same)
  local out = {}
  for _, list in ipairs({ first, second }) do
    for _, item in ipairs(list) do
      local seen = false
      for _, kept in ipairs(out) do
        if same(kept, item) then
          seen = true
          break
        end
      end
      if not seen then
        out[#out + 1] = item
      end
    end
  end
  return out
end

local function attribute_pairs(attributes)
  local out = {}
  for _, pair in ipairs(attributes) do
    out[#out + 1] = { pair[1], pair[2] }
  end
  return out
end

local function insert_refs(blocks, meta, plan, entry)
  local refs = entry.refs
  if #refs == 0 or (meta["suppress-bibliography"] ~= nil and truish(meta["suppress-bibliography"])) then
    return
  end
  local classes = entry.refs_attr.classes
  local kvs = attribute_pairs(entry.refs_attr.attributes)
  if #plan.refs_divs > 0 then
    for _, i in ipairs(plan.refs_divs) do
      local div = blocks[i]
      local content = pandoc.Blocks({})
      content:extend(div.content)
      content:extend(refs)
      local merged_classes = unique_append(div.classes, classes, function(a, b) return a == b end)
      local merged_kvs = unique_append(attribute_pairs(div.attributes), kvs,
        function(a, b) return a[1] == b[1] and a[2] == b[2] end)
      blocks[i] = pandoc.Div(content, pandoc.Attr(div.identifier, merged_classes, merged_kvs))
    end
    return
  end
  local ref_div = pandoc.Div(refs, pandoc.Attr("refs", classes, kvs))
  local title = reference_title(meta)
  if title then
    blocks[#blocks + 1] = pandoc.Header(1, title, pandoc.Attr("bibliography", { "unnumbered" }, {}))
  else
    local last = blocks[#blocks]
    if last and last.t == "Header" then
      local header_classes = { "unnumbered" }
      for _, c in ipairs(last.classes) do
        if c ~= "unnumbered" then
          header_classes[#header_classes + 1] = c
        end
      end
      blocks[#blocks] = pandoc.Header(last.level, last.content,
        pandoc.Attr(last.identifier, header_classes, attribute_pairs(last.attributes)))
    end
  end
  blocks[#blocks + 1] = ref_div
end

-- Whether any rendering changes what stands around its Cite.
local function any_moves(entry)
  for _, content in ipairs(entry.cites) do
    if moves_neighbours(content) then
      return true
    end
  end
  return false
end

-- The document with the entry put in place, or nil when the entry does
-- not fit it (a different number of Cites). The n-th Cite gets the n-th
-- rendering, the Cites counted block by block and, inside a block, in the
-- order of a walk of the engine's; renderings are read off the processor's
-- result in the same order (renderings_of).
--
-- Where renderings move their neighbours, one walk of the whole document
-- puts them in place and mends the inline lists around them. Otherwise
-- only the blocks with Cites change: a paragraph whose Cites are items of
-- its own list gets them replaced at their places (a walk goes through
-- every element of a block on the engine's side, which on a long
-- manuscript costs more than the rest of the reuse), and any other block
-- with Cites is walked alone.
local function replay(doc, plan, entry, moves)
  if #entry.cites ~= plan.cites then
    return nil
  end
  local k, placed = 0, {}
  local put = {
    Cite = function(el)
      k = k + 1
      local content = entry.cites[k]
      if content == nil then
        return nil
      end
      return pandoc.Cite(content, el.citations)
    end,
  }
  local blocks = {}
  local meta = doc.meta
  if moves then
    put.Inlines = move_punctuation
    local walked = doc:walk(put)
    if #walked.blocks ~= #doc.blocks then
      return nil
    end
    for i, block in ipairs(walked.blocks) do
      blocks[i] = block
    end
    meta = walked.meta
  else
    for i, block in ipairs(doc.blocks) do
      blocks[i] = block
    end
    for _, i in ipairs(plan.cite_order) do
      local block, top = blocks[i], plan.tops[i]
      if top then
        placed[i] = k + 1
        -- A new list holding the same elements: the block itself stays as
        -- it was, and a deep copy of every inline would cost more than
        -- the rest of putting the renderings in place.
        local source = block.content
        local content = pandoc.Inlines({})
        for j = 1, #source do
          content[j] = source[j]
        end
        for _, place in ipairs(top.places) do
          k = k + 1
          local rendering = entry.cites[k]
          if rendering == nil then
            return nil
          end
          content[place] = pandoc.Cite(rendering, content[place].citations)
        end
        blocks[i] = top.tag == "Para" and pandoc.Para(content) or pandoc.Plain(content)
      else
        blocks[i] = blocks_of({ block }):walk(put)[1]
      end
    end
  end
  if k ~= plan.cites then
    return nil
  end
  insert_refs(blocks, meta, plan, entry)
  return pandoc.Pandoc(blocks_of(blocks), meta), placed
end

-- ---- reading the processor's result ----

local function warned_since(count)
  local log = PANDOC_STATE.log
  for i = count + 1, #log do
    local ok, text = pcall(pandoc.json.encode, log[i])
    if not ok or not text:find('"verbosity":"INFO"', 1, true) then
      return true
    end
  end
  return false
end

-- The renderings of the Cites of the processor's result `after`, in the
-- order replay puts them in place: block by block (the processor leaves
-- every block at its place), a paragraph whose Cites were items of its
-- list read at their places when the list kept its length, any other
-- block walked alone.
local function renderings_of(after, plan)
  local cites, placed = {}, {}
  local take = {
    Cite = function(el)
      cites[#cites + 1] = el.content
      return nil
    end,
  }
  -- Each look at a list of the engine's (`after.blocks`) hands the whole
  -- list over again.
  local blocks = after.blocks
  for _, i in ipairs(plan.cite_order) do
    local block, top = blocks[i], plan.tops[i]
    local read = false
    if top and block and block.t == top.tag then
      -- Read from a copy: a block of the result whose content Lua has
      -- looked at is read back from Lua, item by item, when the chain hands
      -- the document back to the engine, and on a thesis those 800
      -- paragraphs cost the engine 0.3 s there; a copy is one handle to
      -- the same engine value and is dropped here.
      local content = block:clone().content
      if #content == top.items then
        read = true
        for _, place in ipairs(top.places) do
          if content[place].t ~= "Cite" then
            read = false
            break
          end
        end
        if read then
          placed[i] = #cites + 1
          for _, place in ipairs(top.places) do
            cites[#cites + 1] = content[place].content
          end
        end
      end
    end
    if not read and block then
      blocks_of({ block }):walk(take)
    end
  end
  return cites, placed
end

-- The entry that the processor's result gives for `doc` (its blocks
-- `before` and `after`), or nil when it cannot be read off it.
local function entry_of(before, plan, after)
  local cites, placed = renderings_of(after, plan)
  if #cites ~= plan.cites then
    return nil
  end
  local blocks = after.blocks
  local before_count, after_count = #before, #blocks
  local refs, attr = pandoc.Blocks({}), pandoc.Attr("refs", {}, {})
  if #plan.refs_divs > 0 then
    if #plan.refs_divs ~= 1 or after_count ~= before_count then
      return nil
    end
    local i = plan.refs_divs[1]
    local div = before[i]
    if #div.classes > 0 or #div.attributes > 0 then
      return nil
    end
    local filled = blocks[i]
    local content = filled.content
    for k = #div.content + 1, #content do
      refs:insert(content[k])
    end
    attr = pandoc.Attr("refs", filled.classes, attribute_pairs(filled.attributes))
  elseif after_count > before_count then
    local last = blocks[after_count]
    if last.t ~= "Div" or last.identifier ~= "refs" or after_count > before_count + 2 then
      return nil
    end
    refs, attr = last.content, last.attr
  end
  return { cites = cites, refs = refs, refs_attr = attr }, placed
end

-- Whether the blocks of a replay gave the processor's result at the places
-- where it changes more than the Cites (whose renderings are read off that
-- very result): the blocks with Cites when neighbours move, the "refs"
-- Divs, the last block and what follows it.
local function same_where_changed(plan, replayed, after, before_count, moves)
  if #replayed ~= #after then
    return false
  end
  local places = {}
  if moves then
    for i in pairs(plan.cite_blocks) do
      places[i] = true
    end
  end
  for _, i in ipairs(plan.refs_divs) do
    places[i] = true
  end
  for i = math.max(before_count, 1), #after do
    places[i] = true
  end
  for i in pairs(places) do
    -- Without moves, a block with Cites was not replayed here (see M.process).
    local replayed_here = moves or not plan.cite_blocks[i]
    if replayed_here and tostring(replayed[i]) ~= tostring(after[i]) then
      return false
    end
  end
  return true
end

-- The text form of each rendering (that of its inline list), read off one
-- text form of them all: asking the engine for each form costs more than
-- the rest of this. A raw inline of a format no document holds stands
-- between two renderings; its form, unescaped quotes and all, is never
-- part of a text's.
local SPLIT = pandoc.RawInline("dorvel-rendering-split", "")
local SPLIT_FORM = 'RawInline (Format "dorvel-rendering-split") ""'

local function rendering_forms(renderings)
  if #renderings == 0 then
    return {}
  end
  local all = pandoc.Inlines({})
  for k, rendering in ipairs(renderings) do
    if k > 1 then
      all:insert(SPLIT)
    end
    all:extend(rendering)
  end
  local inner = tostring(all):sub(2, -2)
  local forms, at = {}, 1
  while true do
    local split = inner:find(SPLIT_FORM, at, true)
    -- An item's form neither starts nor ends with the comma between items.
    local piece = inner:sub(at, (split or #inner + 1) - 1):gsub("^,", ""):gsub(",$", "")
    forms[#forms + 1] = "[" .. piece .. "]"
    if not split then
      break
    end
    at = split + #SPLIT_FORM
  end
  if #forms ~= #renderings then
    for k, rendering in ipairs(renderings) do
      forms[k] = tostring(rendering)
    end
  end
  return forms
end

-- The text form of a paragraph whose Cites got the renderings from the
-- k-th on, made from its form before (`found`: the form and where its Cites
-- stand): the engine writes each element of a list the same wherever the
-- list stands, so the form of a rendering takes the place of the old
-- content's.
local function placed_form(found, rendered, k)
  local form, parts, at = found.form, {}, 1
  for n, cite in ipairs(found.cites) do
    local rendering = rendered[k + n - 1]
    if rendering == nil then
      return nil
    end
    parts[#parts + 1] = form:sub(at, cite.content - 1)
    parts[#parts + 1] = rendering
    at = cite.stop
  end
  parts[#parts + 1] = form:sub(at)
  return table.concat(parts)
end

-- Hands the text forms of the blocks `before` that a step leaves as they
-- were to the blocks at the same places in `result`: not those with "refs",
-- nor the last (the bibliography may join it); of those with Cites, only
-- the paragraphs whose Cites got renderings at their places (`placed`: the
-- place of a block's first rendering), with their new form, made from the
-- text forms of the renderings (`rendered`).
local function hand_forms(before, result, plan, forms, placed, rendered)
  local kept = {}
  for _, i in ipairs(plan.refs_divs) do
    kept[i] = false
  end
  for i = 1, #before - 1 do
    local target = result[i]
    if kept[i] == nil and target then
      local form
      if plan.cite_blocks[i] then
        local k = placed and placed[i]
        form = k and rendered and placed_form(plan.found[i], rendered, k)
      else
        form = forms.known(before[i])
      end
      if form then
        forms.keep(target, form)
      end
    end
  end
end

local PROFILE = (os.getenv("DORVEL_CITEPROC_PROFILE") or "") ~= ""
local clock = os.clock()
local function lap(what)
  if PROFILE then
    io.stderr:write(string.format("[citeproc cache] %-10s %7.3f s\n", what, os.clock() - clock))
    clock = os.clock()
  end
end

-- Runs the citation processing of a document, reusing a cached result
-- where its input is the same. `forms` gives the text forms of the
-- document's blocks (`form(block)`, `known(block)` for a form already at
-- hand, `keep(block, form)` to hand one to a block of the result).
-- Returns the processed document.
function M.process(doc, forms)
  clock = os.clock()
  local dir = os.getenv("DORVEL_CITEPROC_CACHE")
  local plan, reason
  if dir and dir ~= "" then
    plan, reason = M.plan(doc, forms.form)
    lap("plan")
  else
    reason = "no cache folder"
  end
  local before = doc.blocks
  if plan then
    local entry = read_entry(dir, plan.key)
    lap("read")
    local replayed, placed
    if entry then
      replayed, placed = replay(doc, plan, entry, any_moves(entry))
    end
    lap("replay")
    if replayed then
      hand_forms(before, replayed.blocks, plan, forms, placed, entry.forms)
      lap("hand")
      report("hit " .. plan.key .. ENTRY_SUFFIX)
      return replayed
    end
  end
  local logged = #PANDOC_STATE.log
  local after = pandoc.utils.citeproc(doc)
  if not plan then
    report("off " .. tostring(reason))
    return after
  end
  local after_blocks = after.blocks
  local entry, placed = entry_of(before, plan, after)
  lap("citeproc")
  local rendered = entry and rendering_forms(entry.cites)
  hand_forms(before, after_blocks, plan, forms, entry and placed, rendered)
  lap("hand")
  if warned_since(logged) then
    report("miss " .. plan.key .. ENTRY_SUFFIX .. " (not kept: the processor warned)")
    return after
  end
  -- Where no rendering moves its neighbours, putting the renderings in
  -- place gives the processor's blocks by construction, so only the
  -- bibliography's place is checked (without a walk of the document).
  local moves = entry and any_moves(entry)
  local replayed
  if entry and moves then
    replayed = replay(doc, plan, entry, true)
    replayed = replayed and replayed.blocks
  elseif entry then
    replayed = {}
    for i, block in ipairs(before) do
      replayed[i] = block
    end
    insert_refs(replayed, doc.meta, plan, entry)
  end
  lap("replay")
  if replayed and same_where_changed(plan, replayed, after_blocks, #before, moves) then
    lap("check")
    write_entry(dir, plan.key, entry, rendered)
    lap("write")
    report("miss " .. plan.key .. ENTRY_SUFFIX)
  else
    report("miss " .. plan.key .. ENTRY_SUFFIX .. " (not kept: the result cannot be repeated)")
  end
  return after
end

return M
