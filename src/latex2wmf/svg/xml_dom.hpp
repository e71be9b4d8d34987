// The SVG reader reads its pictures with core's element tree.
#pragma once

#include "dorvel/core/xml_dom.hpp"

namespace dorvel::wmf {

using core::kNoElement;
using core::parse_xml_dom;
using core::XmlAttribute;
using core::XmlDom;
using core::XmlElement;
using core::XmlNamespace;

}  // namespace dorvel::wmf
