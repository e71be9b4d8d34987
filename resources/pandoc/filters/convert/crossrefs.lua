-- Turns Word's bookmark cross-references to figures and equations into
-- pandoc-crossref labels and references. Word names its hidden
-- cross-reference bookmarks "_Ref" followed by letters, digits or
-- underscores; Pandoc reads them as empty spans. A bookmark that labels a
-- figure or an equation becomes its label ("fig:" or "eq:" and the
-- bookmark's name), and every link to it becomes "@fig:name" or "@eq:name".

local BLANK = { Space = true, SoftBreak = true }

local function anchor_name(inline)
  if inline.t == "Span" and #inline.content == 0 and inline.identifier:match("^_Ref[%w_]+$") then
    return inline.identifier
  end
  return nil
end

-- The one bookmark name among the inlines, false for two different names,
-- nil for none.
local function bookmark_in(inlines)
  local name
  for _, inline in ipairs(inlines) do
    local found = anchor_name(inline)
    if found then
      if name and name ~= found then
        return false
      end
      name = found
    end
  end
  return name
end

-- A paragraph of bookmarks of one name and white space only: its name.
local function anchor_paragraph(block)
  if block.t ~= "Para" and block.t ~= "Plain" then
    return nil
  end
  for _, inline in ipairs(block.content) do
    if not anchor_name(inline) and not BLANK[inline.t] then
      return nil
    end
  end
  return bookmark_in(block.content) or nil
end

local function trim_blank(inlines)
  while #inlines > 0 and BLANK[inlines[1].t] do
    inlines:remove(1)
  end
  while #inlines > 0 and BLANK[inlines[#inlines].t] do
    inlines:remove(#inlines)
  end
  return inlines
end

local function write_anchor(name)
  return pandoc.Para({ pandoc.Span({}, pandoc.Attr(name, { "anchor" })) })
end

local function figure_image(figure)
  local content = figure.content
  if #content ~= 1 or (content[1].t ~= "Plain" and content[1].t ~= "Para") then
    return nil
  end
  local inlines = content[1].content
  if #inlines ~= 1 or inlines[1].t ~= "Image" then
    return nil
  end
  return inlines[1]
end

-- The caption's inlines, or nil when it holds anything but paragraphs.
local function caption_inlines(figure)
  local out = pandoc.Inlines({})
  for i, block in ipairs(figure.caption.long) do
    if block.t ~= "Para" and block.t ~= "Plain" then
      return nil
    end
    if i > 1 then
      out:insert(pandoc.Space())
    end
    out:extend(block.content)
  end
  return out
end

local function without_anchors(inlines)
  local out = pandoc.Inlines({})
  for _, inline in ipairs(inlines) do
    if not anchor_name(inline) then
      out:insert(inline)
    end
  end
  return out
end

-- The bookmark name of a paragraph holding one DisplayMath, and that math.
local function equation_anchor(block)
  if block.t ~= "Para" and block.t ~= "Plain" then
    return nil
  end
  local math
  for _, inline in ipairs(block.content) do
    if inline.t == "Math" and inline.mathtype == "DisplayMath" then
      if math then
        return nil
      end
      math = inline
    end
  end
  local name = math and bookmark_in(block.content)
  if not name then
    return nil
  end
  return name, math
end

-- The math, its label, and what else the paragraph held; a hand-typed
-- number such as (3), (2.1) or (1-4) goes, as pandoc-crossref numbers the
-- equation anew.
local function label_equation(block, name, math)
  local kept = pandoc.Inlines({})
  for _, inline in ipairs(block.content) do
    if inline ~= math and not anchor_name(inline) then
      kept:insert(inline)
    end
  end
  if pandoc.utils.stringify(kept):match("^%s*%(%d+[%.%d%-]*%)%s*$") then
    kept = pandoc.Inlines({})
  end
  trim_blank(kept)
  local inlines = pandoc.Inlines({ math, pandoc.RawInline("markdown", " {#eq:" .. name .. "}") })
  if #kept > 0 then
    inlines:insert(pandoc.Space())
    inlines:extend(kept)
  end
  return pandoc.Para(inlines)
end

function Pandoc(doc)
  local targets = {}
  local blocks = pandoc.Blocks({})
  local pending

  local function flush()
    if pending then
      blocks:insert(write_anchor(pending))
      pending = nil
    end
  end

  for _, block in ipairs(doc.blocks) do
    local anchor = anchor_paragraph(block)
    if anchor then
      -- Only the newest of two bookmark paragraphs in a row is kept.
      pending = anchor
    elseif block.t == "Figure" then
      local image = figure_image(block)
      local caption = image and caption_inlines(block)
      local own = caption and bookmark_in(caption)
      local name = caption and own ~= false and (own or pending)
      if name then
        image.caption = trim_blank(without_anchors(caption))
        image.identifier = "fig:" .. name
        targets[name] = "fig"
        blocks:insert(pandoc.Para({ image }))
        pending = nil
      else
        flush()
        blocks:insert(block)
      end
    else
      flush()
      local name, math = equation_anchor(block)
      if name then
        blocks:insert(label_equation(block, name, math))
        targets[name] = "eq"
      else
        blocks:insert(block)
      end
    end
  end
  flush()
  doc.blocks = blocks

  return doc:walk({
    Link = function(link)
      local name = link.target:match("^#(_Ref[%w_]+)$")
      local kind = name and targets[name]
      if kind then
        return pandoc.RawInline("markdown", "@" .. kind .. ":" .. name)
      end
      return nil
    end,
    Image = function(image)
      if image.src:sub(1, 2) == "./" then
        image.src = image.src:sub(3)
        return image
      end
      return nil
    end,
  })
end
