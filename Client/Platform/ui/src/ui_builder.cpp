// The XML builder: a control tree from a skin's XML, with the manager's default attributes.
#include <tinyxml.h>

#include <cstring>
#include <sstream>

#include "platform/text.h"
#include "platform/ui.h"
#include "ui_internal.h"

namespace platform {
namespace ui {

using detail::ParseBool;

// ---- Builder ----

namespace {

std::unique_ptr<Control> Build(const TiXmlElement* element, PaintManager* manager,
                               const DialogBuilder::Callback& callback) {
  std::string tag = element->Value();
  std::unique_ptr<Control> control = CreateBuiltinControl(tag);
  if (!control && callback) control = callback(tag);
  if (!control) return nullptr;  // unknown tags are left out, as the kit always did
  if (manager) {
    std::string defaults = manager->GetDefaultAttributes(tag);
    if (!defaults.empty()) control->ApplyAttributeList(defaults);
  }
  // "float" first, so a "pos" that follows knows whether it floats.
  if (const char* f = element->Attribute("float")) control->SetAttribute("float", f);
  for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
    if (std::strcmp(a->Name(), "float") != 0) control->SetAttribute(a->Name(), a->Value());
  if (auto* container = dynamic_cast<Container*>(control.get())) {
    for (const TiXmlElement* child = element->FirstChildElement(); child;
         child = child->NextSiblingElement())
      if (auto built = Build(child, manager, callback)) container->Add(std::move(built));
  }
  return control;
}

}  // namespace

std::unique_ptr<Control> DialogBuilder::CreateFromText(const std::string& xml,
                                                       PaintManager* manager,
                                                       const Callback& callback,
                                                       std::string* error) {
  TiXmlDocument doc;
  // TinyXML steps over a multi-byte sequence by its lead byte alone, so a sequence cut short
  // at the end of the text would take it past the terminating NUL: invalid sequences become
  // U+FFFD first.
  const std::string text = Utf16ToUtf8(Utf8ToUtf16(xml));
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error()) {
    if (error)
      *error = std::string("XML error at line ") + std::to_string(doc.ErrorRow()) + ": " +
               doc.ErrorDesc();
    return nullptr;
  }
  const TiXmlElement* root = doc.RootElement();
  if (!root) {
    if (error) *error = "no root element";
    return nullptr;
  }
  if (std::string(root->Value()) != "Window") {
    auto control = Build(root, manager, callback);
    if (!control && error) *error = std::string("unknown control <") + root->Value() + ">";
    return control;
  }
  for (const TiXmlAttribute* a = root->FirstAttribute(); a; a = a->Next())
    if (manager) manager->SetWindowAttribute(a->Name(), a->Value());
  std::unique_ptr<Control> result;
  for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    std::string tag = e->Value();
    if (tag == "Font") {
      Font font;
      int id = 0, size = 12;
      e->QueryIntAttribute("id", &id);
      e->QueryIntAttribute("size", &size);
      font.size = std::clamp(size, 1, 500);
      font.bold = e->Attribute("bold") && ParseBool(e->Attribute("bold"));
      if (e->Attribute("name")) font.face = e->Attribute("name");
      if (manager)
        manager->AddFont(id, font, e->Attribute("default") && ParseBool(e->Attribute("default")));
    } else if (tag == "Default") {
      if (manager && e->Attribute("name") && e->Attribute("value"))
        manager->SetDefaultAttributes(e->Attribute("name"), e->Attribute("value"));
    } else if (!result) {
      result = Build(e, manager, callback);
    }
  }
  if (!result && error) *error = "the window has no control";
  return result;
}

std::unique_ptr<Control> DialogBuilder::Create(const std::string& skin_file, const SkinSource& skin,
                                               PaintManager* manager, const Callback& callback,
                                               std::string* error) {
  std::string xml;
  if (!skin.Read(skin_file, &xml)) {
    if (error) *error = "skin file not found: " + skin_file;
    return nullptr;
  }
  return CreateFromText(xml, manager, callback, error);
}

}  // namespace ui
}  // namespace platform
