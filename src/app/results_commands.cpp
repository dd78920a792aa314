// Results load and save commands of the document. Placeholders until the
// commands land: loading and saving do nothing yet; the save command's enabled
// state is already final.
#include "app/kivalo_doc.h"

namespace kivalo {

void CKivaloVkDoc::OnLoadResults() {}

void CKivaloVkDoc::OnSaveResults() {}

bool CKivaloVkDoc::OnUpdateSaveResults() const {
    return !ResultsSaved;
}

} // namespace kivalo
