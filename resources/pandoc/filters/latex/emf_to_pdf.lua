-- LaTeX cannot include EMF drawings; each has a PDF companion beside it.
-- An image source ending in ".emf" (lower case) is pointed at the ".pdf" of
-- the same name. Whether that PDF exists is LaTeX's concern.

function Image(image)
  if image.src:sub(-4) == ".emf" then
    image.src = image.src:sub(1, -5) .. ".pdf"
    return image
  end
  return nil
end
