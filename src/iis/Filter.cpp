#include "iis/Filter.h"

#include <functional>
#include <memory>

#include "common/Files.h"
#include "common/Text.h"
#include "iis/IisTexts.h"
#include "platform/Metabase.h"

namespace iis {
namespace {

using Object = std::unique_ptr<platform::MetabaseObject>;

// The filter list and its load order; an unreachable list gives no object and the empty text.
struct FilterList {
    Object list;
    std::string loadOrder;
    std::optional<common::Failure> failure;
};

FilterList ReadFilterList(platform::Metabase& metabase) {
    FilterList result;
    auto bound = metabase.Bind(texts::FiltersPath);
    if (!bound) {
        result.failure = bound.failure();
        return result;
    }
    result.list = std::move(bound).value();
    if (auto order = result.list->Get(texts::FilterLoadOrder)) {
        result.loadOrder = *order;
    } else {
        result.failure = order.failure();
    }
    return result;
}

std::string Delimited(std::string_view name) {
    return "," + std::string(name) + ",";
}

}  // namespace

std::string SearchForm(std::string_view loadOrder) {
    std::string form(loadOrder);
    if (form.empty() || form.back() != ',') {
        form += ',';
    }
    if (form.front() != ',') {
        form.insert(form.begin(), ',');
    }
    return form;
}

bool LoadOrderContains(std::string_view loadOrder, std::string_view name) {
    return SearchForm(loadOrder).find(Delimited(name)) != std::string::npos;
}

bool IsFilterRegistered(platform::Metabase& metabase, std::string_view name,
                        std::string_view /*componentPath*/) {
    return LoadOrderContains(ReadFilterList(metabase).loadOrder, name);
}

common::Result<bool> InstallFilter(platform::Metabase& metabase, std::string_view name,
                                   const std::string& componentPath) {
    if (!common::FileExists(componentPath)) {
        return false;
    }
    FilterList filters = ReadFilterList(metabase);
    std::string order = filters.loadOrder;
    if (!order.empty() && order.back() != ',') {
        order += ',';
    }
    if (LoadOrderContains(order, name)) {
        return false;
    }
    order += name;

    // Up to the lookup of the filter object, a failing step is passed over, except the load
    // order's commit: without it the name is not registered, whatever the object holds.
    Object filter;
    if (filters.list) {
        if (filters.list->Put(texts::FilterLoadOrder, order)) {
            if (auto committed = filters.list->SetInfo(); !committed) {
                return committed.failure();
            }
        }
        if (auto existing = filters.list->GetObject(texts::FilterClass, name)) {
            filter = std::move(existing).value();
        }
    }

    // From here on the first failure ends the registration.
    if (!filter) {
        if (!filters.list) {
            // Nothing to create the object in: the reason is why the list could not be reached.
            return *filters.failure;
        }
        auto created = filters.list->Create(texts::FilterClass, name);
        if (!created) {
            return created.failure();
        }
        filter = std::move(created).value();
    }
    const std::function<common::Status()> steps[] = {
        [&] { return filter->Put(texts::FilterPath, componentPath); },
        [&] { return filter->Put(texts::FilterDescription, texts::ComponentDescription); },
        [&] { return filter->PutFlag(texts::FilterEnabled, true); },
        [&] { return filter->SetInfo(); },
    };
    for (const auto& step : steps) {
        if (auto status = step(); !status) {
            return status.failure();
        }
    }
    return true;
}

UninstallOutcome UninstallFilter(platform::Metabase& metabase, std::string_view name,
                                 std::string_view /*componentPath*/) {
    UninstallOutcome outcome;
    FilterList filters = ReadFilterList(metabase);
    std::string order = filters.loadOrder;
    if (common::TrimBlanks(order).empty()) {
        return outcome;
    }
    if (order.back() != ',') {
        order += ',';
    }
    std::string form = SearchForm(order);
    if (form.find(Delimited(name)) == std::string::npos) {
        return outcome;
    }
    form = common::ReplaceAll(form, Delimited(name), ",");
    if (!form.empty() && form.back() == ',') {
        form.pop_back();
    }
    if (!form.empty() && form.front() == ',') {
        form.erase(form.begin());
    }
    // The list was read, so it was reached; a failing write or commit is the one to report.
    if (auto put = filters.list->Put(texts::FilterLoadOrder, form); !put) {
        outcome.failure = put.failure();
    } else if (auto committed = filters.list->SetInfo(); !committed) {
        outcome.failure = committed.failure();
    }
    outcome.changed = true;
    return outcome;
}

}  // namespace iis
