-- Emphasis takes Word's "Emphasis Char" character style instead of direct
-- italics, so the style settings decide how it looks.

function Emph(emph)
  return pandoc.Span(emph.content, pandoc.Attr("", {}, { ["custom-style"] = "Emphasis Char" }))
end
