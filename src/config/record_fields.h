// The three walks over a record's list of fields. Each record lists its fields once, in file
// order, as a function object calling visit(section, key, member) per field (section empty at the
// top level); the writer, the quick reader and the full YAML reader all walk that one list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/instant.h"
#include "config/plain_record.h"
#include "config/uuid.h"
#include "config/yaml_fields.h"

namespace config::fields {

// Writes each field visited in the record's form: a heading before the first field of each
// section, top-level fields as they come.
class Writer {
  public:
    Writer() { out_.reserve(512); }

    void operator()(std::string_view section, std::string_view key, const std::string& value) {
        Put(section, key, plain::WrittenText(value));
    }
    void operator()(std::string_view section, std::string_view key, bool value) {
        Put(section, key, plain::WrittenBoolean(value));
    }
    void operator()(std::string_view section, std::string_view key, int64_t value) {
        Put(section, key, std::to_string(value));
    }
    void operator()(std::string_view section, std::string_view key, const Instant& value) {
        Put(section, key, plain::WrittenText(FormatRfc3339(value)));
    }
    void operator()(std::string_view section, std::string_view key,
                    UuidField<const std::string> value) {
        Put(section, key, plain::WrittenText(value.text));
    }

    std::string Take() { return std::move(out_); }

  private:
    void Put(std::string_view section, std::string_view key, std::string_view written) {
        if (section.empty()) {
            plain::AppendField(out_, key, written);
            return;
        }
        if (section != section_) plain::AppendHeading(out_, section);
        section_ = section;
        plain::AppendBlockField(out_, key, written);
    }

    std::string out_;
    std::string_view section_;
};

// The record's text, from the record's list of fields.
template <class Record, class ForEachField>
std::string Encode(const Record& record, ForEachField for_each_field) {
    Writer writer;
    for_each_field(record, writer);
    return writer.Take();
}

// The quick reader: false, the record untouched, when the text is not in the form the writer
// makes or a value is not written the way the writer writes its kind.
template <class Record, class ForEachField>
bool ReadPlain(std::string_view text, Record& record, ForEachField for_each_field) {
    const auto fields = plain::Read(text);
    if (!fields) return false;
    std::vector<std::string_view> sections;
    for_each_field(record, [&](std::string_view section, std::string_view, auto&&) {
        if (!section.empty() && (sections.empty() || sections.back() != section)) {
            sections.push_back(section);
        }
    });
    if (!plain::Fits(*fields, sections)) return false;
    Record next = record;
    for (const plain::Field& field : *fields) {
        bool assigned = true;
        for_each_field(next, [&](std::string_view section, std::string_view key, auto&& member) {
            if (section == field.section && key == field.key) {
                assigned = plain::Assign(field.value, member);
            }
        });
        if (!assigned) return false;
    }
    record = std::move(next);
    return true;
}

// The full reader: any YAML document. Throws yaml::Error.
template <class Record, class ForEachField>
void ReadYaml(const std::string& text, Record& record, ForEachField for_each_field) {
    const yaml::Document document = yaml::ParseDocument(text);
    const yaml::Ref root = yaml::Root(document);
    for_each_field(record, [&](std::string_view section, std::string_view key, auto&& member) {
        yaml::Read(section.empty() ? root : yaml::Mapping(root, section), key, member);
    });
}

}  // namespace config::fields
