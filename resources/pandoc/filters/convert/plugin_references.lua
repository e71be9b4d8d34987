-- The reference list of a document whose citations a reference manager's
-- plugin wrote (Zotero, Mendeley): the engine's reader makes citations of
-- the plugin's fields, with the cited items in the metadata `references`,
-- and drops the list the plugin printed. The items go to a bibliography
-- file of the converted project (BibTeX, as the project keeps its
-- bibliographies), which the Markdown names; where the plugin's list stood,
-- the import copy left a marker, which becomes the `refs` Div that the
-- rebuild prints its list into.
--
-- Not a filter. Load it relative to the running script:
--   local plugin_references = dofile(pandoc.path.join({ pandoc.path.directory(PANDOC_SCRIPT_FILE),
--                                                       "plugin_references.lua" }))

local M = {}

-- The file's name, in the engine's working folder and the converted
-- project alike; `convert` takes it from there.
M.FILE = "references.bib"
M.LIST_CLASS = "dorvel-bibliography"

local function is_list_marker(block)
  if block.t ~= "Para" and block.t ~= "Plain" then
    return false
  end
  local found = false
  for _, inline in ipairs(block.content) do
    if inline.t == "Span" and inline.classes[1] == M.LIST_CLASS then
      found = true
    elseif inline.t ~= "Space" and inline.t ~= "SoftBreak" then
      return false
    end
  end
  return found
end

-- The document with its cited items written out and its list's place
-- marked; gives the file's name when it wrote one.
function M.apply(doc)
  local blocks = pandoc.Blocks({})
  local listed = false
  for _, block in ipairs(doc.blocks) do
    if is_list_marker(block) then
      -- One list: the rebuild prints it into the first.
      if not listed then
        blocks:insert(pandoc.Div({}, pandoc.Attr("refs")))
      end
      listed = true
    else
      blocks:insert(block)
    end
  end
  doc.blocks = blocks
  local references = doc.meta.references
  if references == nil or #references == 0 then
    return doc, nil
  end
  local text = pandoc.write(pandoc.Pandoc({}, { references = references }), "biblatex")
  local file = assert(io.open(M.FILE, "wb"))
  file:write(text)
  file:close()
  doc.meta.references = nil
  return doc, M.FILE
end

return M
