-- Word cannot show an SVG figure whose child images are separate files.
-- For each SVG figure with local child images, this filter writes a cached
-- copy of the SVG with every child inlined as a base64 data address, and
-- points the figure at the copy. A copy that now holds an SVG child is
-- marked to-png, so that svg_to_png.lua rasterises it next.
--
-- Environment (each with a default, so the filter also works by hand):
--   VQD_SVG_EMBED_IMAGES       on/off (off)
--   VQD_SVG_EMBED_BASE_DIRS    resource roots: a JSON array or a search path (".")
--   VQD_SVG_EMBED_DIR          cache directory ("tmp/svg-embedded")
--   VQD_SVG_EMBED_VQD_VERSION  program version, part of the fingerprint ("unknown")

local path = pandoc.path
local here = path.directory(PANDOC_SCRIPT_FILE)
local R = dofile(path.join({ here, "..", "shared", "filter_resources.lua" }))
local S = dofile(path.join({ here, "..", "shared", "svg_resources.lua" }))

local CONVERTER = "lua-svg-embed-v1"

local enabled = R.boolean(R.getenv("VQD_SVG_EMBED_IMAGES"))
local roots = R.roots("VQD_SVG_EMBED_BASE_DIRS")
local cache_dir = R.absolute(R.getenv("VQD_SVG_EMBED_DIR") or "tmp/svg-embedded")
local version = R.getenv("VQD_SVG_EMBED_VQD_VERSION") or "unknown"

function Image(image)
  if not enabled then
    return nil
  end
  local source = S.locate(image.src, roots)
  if source == nil then
    return nil
  end
  local normalized = S.normalize(source, true, roots)
  if #normalized.resources == 0 then
    return nil
  end
  local target = R.cache_path(source, cache_dir, roots, "svg")
  if target == source then
    error("SVG cache destination would overwrite its source: " .. source, 0)
  end
  local fingerprint = S.fingerprint(source, normalized, { CONVERTER, version })
  if not R.cache_matches(target, fingerprint) then
    R.atomic_write(target, normalized.text)
    R.publish_metadata(target, fingerprint, {
      version = 1,
      source = R.fingerprint(source, normalized.original),
      resources = normalized.resources,
      vqd_version = version,
      converter = CONVERTER,
    })
  end
  image.src = R.pandoc_path(target)
  if normalized.embeds_svg then
    image.attributes["to-png"] = "true"
  end
  return image
end
