-- Runs a run of the chain's Lua filters inside one Lua filter. Pandoc hands
-- the whole document to every Lua filter and back, in a Lua state of its
-- own, and a filter that handles a few kinds of elements still has the
-- engine go through every element of a long manuscript; here the document
-- stays in one Lua state, and the filters that only handle elements look at
-- the top-level blocks that hold such elements.
--
-- The worker (filter-bundle.js) writes the plan and decides which filters
-- run here and how; each script is loaded as Pandoc loads it (its own
-- globals, PANDOC_SCRIPT_FILE naming it while it loads and runs). Steps:
--   walk    the script's filters applied as Pandoc applies a filter;
--   pandoc  its Meta and Pandoc functions called with the shared document
--           (for scripts that return nil only when they changed nothing);
--   blocks  the element functions of one or more scripts in one walk, the
--           functions of one element kind chained in script order, over the
--           top-level blocks whose text form names an element kind they
--           handle (or holds one of the narrower words or patterns a
--           script's entry gives), and over the metadata.
--   citeproc  Pandoc's citation processing, or an earlier build's result
--           put in place (citeproc_cache.lua); it has no scripts.
-- A step whose script does not have the shape its mode needs runs as walk
-- steps. Anything the plan cannot carry out exactly raises an error, after
-- which the worker runs the chain unbundled.

local INLINE_ELEMENTS = {
  "Str", "Emph", "Underline", "Strong", "Strikeout", "Superscript", "Subscript", "SmallCaps",
  "Quoted", "Cite", "Code", "Space", "SoftBreak", "LineBreak", "Math", "RawInline", "Link",
  "Image", "Note", "Span",
}
local BLOCK_ELEMENTS = {
  "Plain", "Para", "LineBlock", "CodeBlock", "RawBlock", "BlockQuote", "OrderedList",
  "BulletList", "DefinitionList", "Header", "HorizontalRule", "Table", "Figure", "Div",
}
local OTHER_KEYS = { "Inline", "Block", "Inlines", "Blocks", "Meta", "Pandoc", "traverse" }

local ELEMENT = {}
for _, name in ipairs(INLINE_ELEMENTS) do
  ELEMENT[name] = true
end
for _, name in ipairs(BLOCK_ELEMENTS) do
  ELEMENT[name] = true
end

local CANNOT_CONTINUE = "dorvel filter chain: a chained function gave what the next one cannot take"

local BLOCKS = getmetatable(pandoc.Blocks({}))

local function set_script(path)
  rawset(_G, "PANDOC_SCRIPT_FILE", path)
end

-- The filters of a script, as Pandoc takes them: the list the script
-- returns, else its globals.
local function load_script(script)
  local env = setmetatable({ PANDOC_SCRIPT_FILE = script.path }, { __index = _G })
  set_script(script.path)
  local chunk, message = loadfile(script.path, "bt", env)
  if not chunk then
    error(message, 0)
  end
  local results = table.pack(chunk())
  if results.n == 0 then
    return { env }
  end
  local list = results[1]
  if type(list) ~= "table" then
    error("filter script " .. script.path .. " returned no list of filters", 0)
  end
  local filters = {}
  for i = 1, #list do
    filters[i] = list[i]
  end
  return filters
end

-- The filter keys of a filter table, looked up as Pandoc looks them up:
-- its element functions and its other keys.
local function filter_keys(filter)
  local elements, others = {}, {}
  for name in pairs(ELEMENT) do
    local fn = filter[name]
    if fn ~= nil then
      elements[name] = fn
    end
  end
  for _, key in ipairs(OTHER_KEYS) do
    if filter[key] ~= nil then
      others[key] = filter[key]
    end
  end
  return elements, others
end

local function only(others, allowed)
  for key in pairs(others) do
    if not allowed[key] then
      return false
    end
  end
  return true
end

-- The text form (tostring) of the engine's blocks, kept while the block
-- object lives: steps after the first ask again for the blocks the steps
-- before them left alone. No step changes a paragraph object in place (the
-- worker's plan holds to that), so paragraph forms are kept for the whole
-- chain. Other blocks (tables, figures, Divs, headers) may be changed in
-- place by a step that gets the whole document, so their forms are kept
-- only from one such step to the next: blocks steps never change the
-- document's own objects (what they change comes back from a walk as new
-- objects), and a whole-document step that returns nothing changed nothing.
local forms = setmetatable({}, { __mode = "k" })
local other_forms = setmetatable({}, { __mode = "k" })
-- Whether other forms may be kept now (not inside a whole-document step).
local keep_other_forms = true

local HERE = debug.getinfo(1, "S").source:sub(2):match("^(.*)[/\\]") or "."
local tag_of = dofile(HERE .. "/element_tags.lua").tag
local citeproc_cache = dofile(HERE .. "/citeproc_cache.lua")

-- The cache that keeps the forms of blocks of a kind.
local function cache_of(t)
  return (t == "Para" or t == "Plain") and forms or other_forms
end

-- With the step times on (DORVEL_FILTER_CHAIN_TIMES), what the step spent
-- asking the engine for text forms: the first step that looks at the
-- blocks asks for every one, and a step after one that made blocks anew
-- asks for those, so that time is the scan's, not the filter's own.
local timed = (os.getenv("DORVEL_FILTER_CHAIN_TIMES") or "") ~= ""
local scan = { seconds = 0, blocks = 0 }

local function engine_form(block)
  if not timed then
    return tostring(block)
  end
  local started = os.clock()
  local form = tostring(block)
  scan.seconds = scan.seconds + (os.clock() - started)
  scan.blocks = scan.blocks + 1
  return form
end

local function text_form(block)
  local cache = cache_of(tag_of(block))
  if cache == other_forms and not keep_other_forms then
    return engine_form(block)
  end
  local form = cache[block]
  if form == nil then
    form = engine_form(block)
    cache[block] = form
  end
  return form
end

-- Forms told (below) during a whole-document step that may change blocks
-- in place: kept aside until the step is done, then kept as the forms of
-- the blocks after it.
local told_forms = setmetatable({}, { __mode = "k" })

-- A step that makes a block anew from one whose form it knows can often
-- tell the new form for far less than the engine takes to write it; it
-- hands it over here, under the same rules as forms written here. A
-- whole-document step that may change blocks in place tells only the
-- forms of blocks it made or changed and no longer changes: those hold at
-- its end, when the forms of the other blocks are forgotten.
local function remember_form(block, form)
  local cache = cache_of(tag_of(block))
  if cache == other_forms and not keep_other_forms then
    told_forms[block] = form
    return
  end
  cache[block] = form
end

-- The form a block had when the running step began. A whole-document step
-- that may change blocks in place asks it only of blocks it has not
-- changed yet: the forms of the others it asks of text_form.
local function form_at_start(block)
  local cache = cache_of(tag_of(block))
  local form = cache[block]
  if form == nil then
    form = engine_form(block)
    if cache == forms or keep_other_forms then
      cache[block] = form
    end
  end
  return form
end

local function forget_other_forms()
  other_forms = setmetatable({}, { __mode = "k" })
end

local function keep_told_forms()
  for block, form in pairs(told_forms) do
    other_forms[block] = form
  end
  told_forms = setmetatable({}, { __mode = "k" })
end

-- In the engine's text form an element is its constructor's name, written
-- right after "[", "(" or "," and followed by a blank, ",", "]" or ")";
-- the same word as text is quoted ("Str \"Table\""). A block is itself of
-- the kind when its tag says so. Checked once per run on a probe; should
-- the engine write its text form otherwise, the plain word is looked for.
-- The name is looked for as plain text and its neighbours checked: a
-- pattern that starts with a set of characters tries every position of
-- the form, which on long forms costs more than the rest of the check.
local OPENS = { [string.byte("[")] = true, [string.byte("(")] = true, [string.byte(",")] = true }
local CLOSES = { [string.byte(" ")] = true, [string.byte(",")] = true, [string.byte("]")] = true,
  [string.byte(")")] = true }

local function holds_constructor(form, kind)
  local at = form:find(kind, 2, true)
  while at do
    if OPENS[form:byte(at - 1)] and CLOSES[form:byte(at + #kind)] then
      return true
    end
    at = form:find(kind, at + 1, true)
  end
  return false
end

local constructors_exact = (function()
  local ok, shown = pcall(function()
    return tostring(pandoc.Div({
      pandoc.Para({ pandoc.Emph({ pandoc.Str("Table") }), pandoc.Space(),
        pandoc.Note({ pandoc.Plain({ pandoc.Image({}, "x.png") }) }) }),
      pandoc.Plain({ pandoc.Str("x") }),
    }))
  end)
  if not ok or type(shown) ~= "string" then
    return false
  end
  for _, kind in ipairs({ "Para", "Emph", "Space", "Note", "Plain", "Image", "Str" }) do
    if not holds_constructor(shown, kind) then
      return false
    end
  end
  -- A list is written without blanks: "[a,b]".
  return shown:find("]],Plain [", 1, true) ~= nil
    and not holds_constructor(shown, "Table") and not holds_constructor(shown, "Div")
end)()

-- Whether a block (with its text form) holds an element of a kind; with no
-- block, whether the text form of some metadata does.
local function holds_kind(block, form, kind)
  if not constructors_exact then
    return form:find(kind, 1, true) ~= nil
  end
  return (block ~= nil and tag_of(block) == kind) or holds_constructor(form, kind)
end

-- Whether a block holds an element of a kind inside it (not counting the
-- block itself), for the scripts of a chain.
local function holds_inside(block, kind)
  return holds_constructor(text_form(block), kind)
end

-- A word is a plain word, a Lua pattern ({ pattern = ... }, with the
-- `literal` text every match holds, when there is one, looked for first),
-- or two lists of words of which the form must hold one each
-- ({ both = ... }).
local holds_word

local function holds_any(form, words)
  if type(words) ~= "table" or words.pattern or words.both then
    return holds_word(form, words)
  end
  for _, word in ipairs(words) do
    if holds_word(form, word) then
      return true
    end
  end
  return false
end

holds_word = function(form, word)
  if type(word) == "table" then
    if word.both then
      return holds_any(form, word.both[1]) and holds_any(form, word.both[2])
    end
    if word.literal and not form:find(word.literal, 1, true) then
      return false
    end
    return form:find(word.pattern) ~= nil
  end
  return form:find(word, 1, true) ~= nil
end

-- Whether a block (with its text form; nil for metadata) is one a step
-- must walk: it holds an element of a kind that a script handles and,
-- where the script's entry gives narrower words, one of them.
local function wanted(block, form, entries)
  for _, entry in ipairs(entries) do
    if holds_kind(block, form, entry.kind) then
      if entry.words == nil or holds_any(form, entry.words) then
        return true
      end
    end
  end
  return false
end

-- The walked document, and whether any filter was walked at all.
local function run_walk(doc, script, filters)
  local walked = false
  for _, filter in ipairs(filters) do
    -- A filter without functions (a script that turned itself off) leaves
    -- the document as it is; walking it would only make new objects.
    if next(filter) ~= nil then
      set_script(script.path)
      doc = doc:walk(filter)
      walked = true
    end
  end
  return doc, walked
end

local function run_pandoc(doc, script, filter)
  set_script(script.path)
  if filter.Meta then
    local meta = filter.Meta(doc.meta)
    if meta ~= nil then
      doc.meta = meta
    end
  end
  if filter.Pandoc then
    local result = filter.Pandoc(doc)
    if result ~= nil then
      if pandoc.utils.type(result) ~= "Pandoc" then
        error("Pandoc function of " .. script.path .. " returned no document", 0)
      end
      return result, true
    end
  end
  return doc, false
end

-- One function per element kind that runs the kind's functions in script
-- order, each on what the one before it gave.
local function chained(kind, links)
  if #links == 1 then
    local link = links[1]
    return function(el)
      set_script(link.path)
      return link.fn(el)
    end
  end
  return function(el)
    local current, changed = el, false
    for i, link in ipairs(links) do
      set_script(link.path)
      local result = link.fn(current)
      if result ~= nil then
        if type(result) == "userdata" and result.t == kind then
          current, changed = result, true
        elseif i == #links then
          return result
        else
          error(CANNOT_CONTINUE, 0)
        end
      end
    end
    if changed then
      return current
    end
    return nil
  end
end

local function run_blocks(doc, scripts, filters)
  -- The links of each kind in script order.
  local links, entries = {}, {}
  for k, script in ipairs(scripts) do
    for kind, fn in pairs((filter_keys(filters[k][1]))) do
      links[kind] = links[kind] or {}
      table.insert(links[kind], { fn = fn, path = script.path })
      local words = script.tokens and script.tokens[kind]
      entries[#entries + 1] = { kind = kind, words = words }
    end
  end
  local merged = {}
  for kind, list in pairs(links) do
    merged[kind] = chained(kind, list)
  end
  if next(merged) == nil then
    return doc
  end
  -- The metadata first, as a walk of the whole document goes; metadata
  -- that holds no element of a kind the functions handle is left as it is
  -- (the walk alone costs more than its text form).
  local meta = doc.meta
  if wanted(nil, tostring(pandoc.Pandoc({}, meta)), entries) then
    doc.meta = pandoc.Pandoc({}, meta):walk(merged).meta
  end
  local out = setmetatable({}, BLOCKS)
  for _, block in ipairs(doc.blocks) do
    if wanted(block, text_form(block), entries) then
      for _, walked in ipairs(setmetatable({ block }, BLOCKS):walk(merged)) do
        out[#out + 1] = walked
      end
    else
      out[#out + 1] = block
    end
  end
  doc.blocks = out
  return doc
end

-- Whether the scripts can run as the step's mode asks; else they run as
-- walk steps.
local function fits(step, filters)
  for k in ipairs(step.scripts) do
    local list = filters[k]
    if step.mode == "walk" then
      return true
    end
    if #list ~= 1 then
      return false
    end
    local _, others = filter_keys(list[1])
    if step.mode == "pandoc" then
      local elements = filter_keys(list[1])
      if next(elements) ~= nil or not only(others, { Meta = true, Pandoc = true }) then
        return false
      end
    elseif step.mode == "blocks" then
      if next(others) ~= nil then
        return false
      end
    end
  end
  return true
end

-- Text forms handed from one bundle to the next over Pandoc's citation
-- processing, which makes the whole document anew. Of Pandoc 3.10's it is
-- known what that processing can change: citations and what holds them,
-- spans of the classes "csl-quoted" and "csl-note", the Div "refs" (or
-- "...__refs") or, without one, the last block, and what it adds after
-- it. Any other top-level block stays what it was, at its place, so its
-- form still holds; the next bundle checks the count and kinds of blocks.
local HAND_OVER_KNOWN = tostring(PANDOC_VERSION) == "3.10"

local function citeproc_may_change(form)
  return form:find("Cite", 1, true) ~= nil or form:find("csl-", 1, true) ~= nil
    or form:find("refs", 1, true) ~= nil
end

local function give_forms(doc, file)
  local blocks = doc.blocks
  local out = { string.pack("<I4", #blocks) }
  local last = #blocks
  for i, block in ipairs(blocks) do
    local t = tag_of(block)
    local form = cache_of(t)[block]
    if form == nil or i == last or citeproc_may_change(form) then
      form = ""
    end
    out[#out + 1] = string.pack("<s1s4", t, form)
  end
  local handle = assert(io.open(file, "wb"))
  handle:write(table.concat(out))
  handle:close()
end

local function take_forms(doc, file)
  local handle = io.open(file, "rb")
  if not handle then
    return
  end
  local data = handle:read("a")
  handle:close()
  os.remove(file)
  local ok, count, at = pcall(string.unpack, "<I4", data)
  local blocks = doc.blocks
  if not ok or #blocks < count then
    return
  end
  for i = 1, count do
    local t, form
    ok, t, form, at = pcall(string.unpack, "<s1s4", data, at)
    if not ok then
      return
    end
    local block = blocks[i]
    if form ~= "" and tag_of(block) == t then
      cache_of(t)[block] = form
    end
  end
end

-- The citation step: Pandoc's citation processing, or an earlier build's
-- result put in place (citeproc_cache.lua). Blocks it leaves as they were
-- are the same objects afterwards, or carry their forms over.
local function run_citeproc(doc)
  return citeproc_cache.process(doc, {
    form = text_form,
    known = function(block)
      return cache_of(tag_of(block))[block]
    end,
    keep = function(block, form)
      cache_of(tag_of(block))[block] = form
    end,
  })
end

-- DORVEL_FILTER_CHAIN_TIMES set: each step's processor time on standard
-- error, for profiling, with the part of it that went to text forms (see
-- engine_form above). DORVEL_FILTER_STEP_TIMES names a file that gets one
-- line per step: the bundle's file name, the seconds and the step's
-- scripts ("citeproc" for the citation step), separated by tabs; the
-- worker reports filter times from it.
local step_times = os.getenv("DORVEL_FILTER_STEP_TIMES")
if step_times == "" then
  step_times = nil
end

local function record_step(bundle_file, step, seconds)
  local handle = io.open(step_times, "a")
  if not handle then
    return
  end
  local scripts = {}
  for k, script in ipairs(step.scripts) do
    scripts[k] = script.path
  end
  if step.mode == "citeproc" then
    scripts = { "citeproc" }
  end
  handle:write(tostring(bundle_file):match("[^/\\]*$"), "\t", string.format("%.6f", seconds), "\t",
    table.concat(scripts, "\t"), "\n")
  handle:close()
end

return function(plan, options)
  options = options or {}
  local bundle_file = PANDOC_SCRIPT_FILE
  local function apply(doc)
    if options.take_forms and HAND_OVER_KNOWN then
      take_forms(doc, options.take_forms)
    end
    rawset(_G, "DORVEL_TEXT_FORM", text_form)
    rawset(_G, "DORVEL_REMEMBER_FORM", remember_form)
    rawset(_G, "DORVEL_FORM_AT_START", form_at_start)
    if constructors_exact then
      rawset(_G, "DORVEL_HOLDS_INSIDE", holds_inside)
    end
    for _, step in ipairs(plan) do
      local started = (timed or step_times) and os.clock()
      local filters = {}
      for k, script in ipairs(step.scripts) do
        filters[k] = load_script(script)
      end
      if step.mode == "citeproc" then
        doc = run_citeproc(doc)
      elseif step.mode == "blocks" and fits(step, filters) then
        doc = run_blocks(doc, step.scripts, filters)
      else
        -- Whole-document steps: blocks may change in place, unless the
        -- step's entry says its script makes anew whatever it changes.
        keep_other_forms = step.keeps == true
        -- A step that walked nothing (its script turned itself off)
        -- changed nothing, so the forms it would otherwise spoil are kept.
        local changed = false
        if not fits(step, filters) then
          for k, script in ipairs(step.scripts) do
            local walked
            doc, walked = run_walk(doc, script, filters[k])
            changed = changed or walked
          end
        elseif step.mode == "pandoc" then
          doc, changed = run_pandoc(doc, step.scripts[1], filters[1][1])
        else
          doc, changed = run_walk(doc, step.scripts[1], filters[1])
        end
        keep_other_forms = true
        if changed and not step.keeps then
          forget_other_forms()
        end
        keep_told_forms()
      end
      if step_times then
        record_step(bundle_file, step, os.clock() - started)
      end
      if timed then
        local names = { step.mode == "citeproc" and "citeproc" or nil }
        for k, script in ipairs(step.scripts) do
          names[k] = script.path:match("[^/\\]+$")
        end
        io.stderr:write(string.format("[filter chain] %-6s %7.3f s  %s  (text forms of %d blocks: %.3f s)\n",
          step.mode, os.clock() - started, table.concat(names, " "), scan.blocks, scan.seconds))
        scan.seconds, scan.blocks = 0, 0
      end
    end
    rawset(_G, "DORVEL_TEXT_FORM", nil)
    rawset(_G, "DORVEL_REMEMBER_FORM", nil)
    rawset(_G, "DORVEL_FORM_AT_START", nil)
    rawset(_G, "DORVEL_HOLDS_INSIDE", nil)
    set_script(bundle_file)
    if options.give_forms and HAND_OVER_KNOWN then
      give_forms(doc, options.give_forms)
    end
    return doc
  end
  return { { Pandoc = apply } }
end
