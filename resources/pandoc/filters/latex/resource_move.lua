-- Makes the LaTeX output a folder of its own: every file the document or
-- its metadata references is copied into the LaTeX output directory, at the
-- same relative place (an absolute reference by its file name only), so
-- the references in the written LaTeX resolve from there. Sources and
-- targets of the document are never rewritten.
--
-- A reference that would land outside the output directory (one that
-- climbs out with "..") is not copied: the filter never writes outside it.
--
-- Environment: VQD_LATEX_TARGET_DIR, the output directory ("output/latex",
-- taken from the working directory of the run).

local path = pandoc.path
local R = dofile(path.join({ path.directory(PANDOC_SCRIPT_FILE), "..", "shared", "filter_resources.lua" }))

local target_dir = R.absolute(R.getenv("VQD_LATEX_TARGET_DIR") or "output/latex")

local META_KEYS = {
  "bibliography", "csl", "reference-doc", "reference-docx", "template", "include-before-body",
  "include-after-body", "include-in-header", "css", "data-dir", "extract-media", "resource-path",
}

local function copy(reference)
  local bytes = R.read(reference)
  if bytes == nil then
    R.warn("Resource file not found, leaving unchanged: " .. reference)
    return
  end
  local relative = reference
  if path.is_absolute(reference) then
    relative = path.filename(reference)
  end
  local destination = R.absolute(path.join({ target_dir, relative }))
  if not R.inside(destination, target_dir) or R.collapse(destination) == R.collapse(target_dir) then
    R.warn("Resource outside the LaTeX output folder, not copied: " .. reference)
    return
  end
  if R.collapse(destination) == R.collapse(R.absolute(reference)) then
    return
  end
  R.atomic_write(destination, bytes)
end

local function copy_value(value)
  local kind = pandoc.utils.type(value)
  if kind == "string" or kind == "Inlines" or kind == "Inline" then
    copy(pandoc.utils.stringify(value))
  elseif type(value) == "table" or kind == "List" or kind == "Blocks" then
    for _, element in pairs(value) do
      copy_value(element)
    end
  end
end

function Meta(meta)
  for _, key in ipairs(META_KEYS) do
    local value = meta[key]
    if value ~= nil then
      copy_value(value)
    end
  end
  return meta
end

function Image(image)
  copy(image.src)
  return image
end

function Link(link)
  local target = link.target
  if target:find(".", 1, true) and target:sub(1, 4) ~= "http" then
    copy(target)
  end
  return link
end
