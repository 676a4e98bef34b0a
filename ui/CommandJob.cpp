// Release of the job record and its fields.
#include "CommandJob.h"

void DestroyCommandJob(CommandJob* job) {
  if (!job) return;
  delete job->fileNames;
  job->fileNames = nullptr;
  delete job->folder;
  job->folder = nullptr;
}

void ReleaseCommandJob(CommandJob* job) {
  DestroyCommandJob(job);
  delete job;
}
