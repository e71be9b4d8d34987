-- A paragraph holding one image without a caption (and only blanks and
-- breaks besides) takes the "Figure" paragraph style, like captioned figures.

local stringify = pandoc.utils.stringify

local BLANK = { Space = true, SoftBreak = true, LineBreak = true }

function Para(para)
  if FORMAT ~= "docx" then
    return nil
  end
  local image
  for _, el in ipairs(para.content) do
    if el.t == "Image" then
      if image then
        return nil
      end
      image = el
    elseif not BLANK[el.t] then
      return nil
    end
  end
  if not image or stringify(image.caption) ~= "" then
    return nil
  end
  return pandoc.Div({ para }, pandoc.Attr("", {}, { ["custom-style"] = "Figure" }))
end
