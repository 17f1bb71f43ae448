// -j N for patch apply and patch check: the procedure's files staged (or, for a check, its
// entries decoded) on a pool of threads, each into the temporary the procedure named,
// raw entries copied by the system, and handed back in the procedure's order.
#pragma once
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "patch/patch_procedure.h"
#include "tools/erisa/engine/archive_tree.h"
#include "tools/erisa/engine/parallel_entries.h"

namespace erisa {

class ParallelStager : public PatchStager {
 public:
  // `patcher`: the image the procedure runs from; `spoolFolder`: where a check's decoded
  // entries wait beyond the memory budget (code page 932).
  // `stopRequested` (may be null) is asked between the blocks each thread writes: a stop
  // ends the entries being staged at once, as the procedure's own staging does.
  ParallelStager(const ParallelSettings& settings, std::filesystem::path patcher,
                 std::string spoolFolder, bool (*stopRequested)() = nullptr);
  ~ParallelStager() override;

  void Start(const std::vector<File>& files, const platform::DriveMap& drives) override;
  bool Finish(std::size_t index, PatchFailure& failure, ESLFileObject** decoded) override;
  void Stop() override;

 private:
  const TreeEntry* Find(const std::string& entry, ArchivePath& folder) const;

  bool (*m_stopRequested)();
  ParallelSettings m_settings;
  std::filesystem::path m_patcher;
  std::string m_spoolFolder;
  std::vector<TreeEntry> m_tree;
  std::vector<File> m_files;
  std::vector<const TreeEntry*> m_entries;  // per file; null when the archive lacks it
  std::map<const TreeEntry*, std::size_t> m_indexOf;
  std::vector<PatchFailure> m_made;  // per file: why its temporary failed, set by its job
  std::unique_ptr<EntryDecoders> m_decoders;
  std::unique_ptr<ESLFileObject> m_current;  // the check's last decoded entry
};

}  // namespace erisa
