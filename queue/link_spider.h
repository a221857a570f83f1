#pragma once

#include "queue/link_spider_job.h"

namespace zl {

// The link spider's task body: crawls an http or https site breadth first, one page at a
// time, up to the job's levels, and reports each page's wanted links and the end as 'SEX_'
// events. The result ('Resu') is the start page's status, or kLinkSpiderNothingFound when no
// page yielded a link and the start page answered 200 or not at all.
void LinkSpiderTask(LinkSpiderJob& job);

}  // namespace zl
