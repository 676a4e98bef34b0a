// Release of the job record and its fields.
#include "CommandJob.h"

void DestroyCommandJob(CommandJob* job) {
  if (!job) return;
  // The storage goes now, not with the record: clearing alone would keep the list's.
  std::vector<CString>().swap(job->fileNames);
  job->folder.Empty();
}

void CommandJobDelete::operator()(CommandJob* job) const {
  DestroyCommandJob(job);
  delete job;
}
