// Incremental mark-and-sweep collector with weak tables, ephemerons and finalizers.
#include "workstation/lua/lgc.h"

#include <cstring>

#include "workstation/lua/ldebug.h"
#include "workstation/lua/ldo.h"
#include "workstation/lua/lfunc.h"
#include "workstation/lua/lmem.h"
#include "workstation/lua/lobject.h"
#include "workstation/lua/lstate.h"
#include "workstation/lua/lstring.h"
#include "workstation/lua/ltable.h"
#include "workstation/lua/ltm.h"

namespace tvlua {

#define GCSWEEPMAX 100     // objects swept per step
#define GCFINMAX 10        // finalizers called per step
#define GCFINALIZECOST 50  // work units of one finalizer
#define WORK2MEM sizeof(TValue)
#define PAUSEADJ 100

#define maskcolors (bitmask(BLACKBIT) | WHITEBITS)
#define maskgcbits (maskcolors | AGEBITS)

#define makewhite(g, x) (x->marked = cast_byte((x->marked & ~maskcolors) | luaC_white(g)))
#define set2gray(x) resetbits(x->marked, maskcolors)
#define set2black(x) (x->marked = cast_byte((x->marked & ~WHITEBITS) | bitmask(BLACKBIT)))

#define valiswhite(x) (iscollectable(x) && iswhite(gcvalue(x)))
#define keyiswhite(n) (keyiscollectable(n) && iswhite(gckey(n)))

#define gcvalueN(o) (iscollectable(o) ? gcvalue(o) : NULL)

#define markvalue(g, o)                                 \
  {                                                     \
    if (valiswhite(o)) reallymarkobject(g, gcvalue(o)); \
  }
#define markkey(g, n)                                 \
  {                                                   \
    if (keyiswhite(n)) reallymarkobject(g, gckey(n)); \
  }
#define markobject(g, t)                             \
  {                                                  \
    if (iswhite(t)) reallymarkobject(g, obj2gco(t)); \
  }
#define markobjectN(g, t)    \
  {                          \
    if (t) markobject(g, t); \
  }

#define gnodelast(h) gnode(h, cast_sizet(sizenode(h)))

#define changeage(o, f, t) ((o)->marked ^= cast_byte((f) ^ (t)))
#define isdecGCmodegen(g) (g->gckind == KGC_GEN || g->lastatomic != 0)

static void reallymarkobject(global_State *g, GCObject *o);

static GCObject **getgclist(GCObject *o) {
  switch (o->tt) {
    case LUA_VTABLE:
      return &gco2t(o)->gclist;
    case LUA_VLCL:
      return &gco2lcl(o)->gclist;
    case LUA_VCCL:
      return &gco2ccl(o)->gclist;
    case LUA_VTHREAD:
      return &gco2th(o)->gclist;
    case LUA_VPROTO:
      return &gco2p(o)->gclist;
    case LUA_VUSERDATA:
      return &gco2u(o)->gclist;
    default:
      return NULL;
  }
}

#define linkgclist(o, p) linkgclist_(obj2gco(o), &(o)->gclist, &(p))
#define linkobjgclist(o, p) linkgclist_(obj2gco(o), getgclist(o), &(p))

static void linkgclist_(GCObject *o, GCObject **pnext, GCObject **list) {
  *pnext = *list;
  *list = o;
  set2gray(o);
}

// A dead key keeps its pointer so that 'next' can still find it.
static void clearkey(Node *n) {
  if (keyiscollectable(n)) setdeadkey(n);
}

// An entry of a weak table may be removed when its object is collectable and not marked.
// Strings are values, never weak: they are marked instead.
static int iscleared(global_State *g, const GCObject *o) {
  if (o == NULL) return 0;
  if (novariant(o->tt) == LUA_TSTRING) {
    markobject(g, o);
    return 0;
  }
  return iswhite(o);
}

void luaC_barrier_(lua_State *L, GCObject *o, GCObject *v) {
  global_State *g = G(L);
  if (keepinvariant(g)) {  // must keep invariant?
    reallymarkobject(g, v);
    if (isold(o)) setage(v, G_OLD0);  // restore generational invariant
  } else if (g->gckind == KGC_INC) {  // sweeping: mark 'o' as white to avoid other barriers
    makewhite(g, o);
  }
}

void luaC_barrierback_(lua_State *L, GCObject *o) {
  global_State *g = G(L);
  if (getage(o) == G_TOUCHED2)
    set2gray(o);  // already in a gray list
  else
    linkobjgclist(o, g->grayagain);     // gray again, traversed in the atomic phase
  if (isold(o)) setage(o, G_TOUCHED1);  // touched in current cycle
}

void luaC_fix(lua_State *L, GCObject *o) {
  global_State *g = G(L);
  set2gray(o);  // they will be gray forever
  setage(o, G_OLD);
  g->allgc = o->next;  // remove object from 'allgc' list (it must be the first)
  o->next = g->fixedgc;
  g->fixedgc = o;
}

GCObject *luaC_newobj(lua_State *L, int tt, size_t sz, size_t charge) {
  global_State *g = G(L);
  GCObject *o = cast(GCObject *, luaM_newobject(L, novariant(tt), sz, charge));
  o->marked = luaC_white(g);
  o->tt = cast_byte(tt);
  o->next = g->allgc;
  g->allgc = o;
  return o;
}

// ---- mark ----

static void reallymarkobject(global_State *g, GCObject *o) {
  switch (o->tt) {
    case LUA_VSHRSTR:
    case LUA_VLNGSTR: {
      set2black(o);  // nothing to visit
      break;
    }
    case LUA_VUPVAL: {
      UpVal *uv = gco2upv(o);
      if (upisopen(uv))
        set2gray(uv);  // open upvalues are kept gray
      else
        set2black(uv);
      markvalue(g, uv->v);
      break;
    }
    case LUA_VUSERDATA: {
      Udata *u = gco2u(o);
      if (u->nuvalue == 0) {  // no user values?
        markobjectN(g, u->metatable);
        set2black(u);
        break;
      }
    }  // FALLTHROUGH
      [[fallthrough]];
    case LUA_VLCL:
    case LUA_VCCL:
    case LUA_VTABLE:
    case LUA_VTHREAD:
    case LUA_VPROTO: {
      linkobjgclist(o, g->gray);
      break;
    }
    default:
      break;
  }
}

static void markmt(global_State *g) {
  int i;
  for (i = 0; i < LUA_NUMTAGS; i++) markobjectN(g, g->mt[i]);
}

static lu_mem markbeingfnz(global_State *g) {
  GCObject *o;
  lu_mem count = 0;
  for (o = g->tobefnz; o != NULL; o = o->next) {
    count++;
    markobject(g, o);
  }
  return count;
}

// Threads not marked keep the values of their open upvalues alive only through the
// upvalues themselves; visit those.
static int remarkupvals(global_State *g) {
  lua_State *thread;
  lua_State **p = &g->twups;
  int work = 0;
  while ((thread = *p) != NULL) {
    work++;
    if (!iswhite(thread) && thread->openupval != NULL) {
      p = &thread->twups;  // keep marked thread with upvalues in the list
    } else {
      UpVal *uv;
      *p = thread->twups;  // remove thread from the list
      thread->twups = thread;
      for (uv = thread->openupval; uv != NULL; uv = uv->u.open.next) {
        work++;
        if (!iswhite(uv)) markvalue(g, uv->v);
      }
    }
  }
  return work;
}

static void cleargraylists(global_State *g) {
  g->gray = g->grayagain = NULL;
  g->weak = g->allweak = g->ephemeron = NULL;
}

static void restartcollection(global_State *g) {
  cleargraylists(g);
  markobject(g, g->mainthread);
  markvalue(g, &g->l_registry);
  markmt(g);
  markbeingfnz(g);
}

// ---- traverse ----

// In generational mode a table touched in this cycle goes back to 'grayagain'.
static void genlink(global_State *g, GCObject *o) {
  if (getage(o) == G_TOUCHED1)
    linkobjgclist(o, g->grayagain);
  else if (getage(o) == G_TOUCHED2)
    changeage(o, G_TOUCHED2, G_OLD);
}

static void traverseweakvalue(global_State *g, Table *h) {
  Node *n, *limit = gnodelast(h);
  int hasclears = (h->alimit > 0);  // the array part may hold cleared values
  for (n = gnode(h, 0); n < limit; n++) {
    if (isempty(gval(n))) {
      clearkey(n);
    } else {
      markkey(g, n);
      if (!hasclears && iscleared(g, gcvalueN(gval(n)))) hasclears = 1;
    }
  }
  if (g->gcstate == GCSatomic && hasclears)
    linkgclist(h, g->weak);
  else
    linkgclist(h, g->grayagain);  // revisit in the atomic phase
}

// Ephemeron: a value is marked only when its key is; 'inv' traverses backwards, which
// speeds up convergence of chains.
static int traverseephemeron(global_State *g, Table *h, int inv) {
  int marked = 0, hasclears = 0, hasww = 0;
  unsigned int i;
  unsigned int asize = luaH_realasize(h);
  unsigned int nsize = sizenode(h);
  for (i = 0; i < asize; i++) {
    if (valiswhite(&h->array[i])) {
      marked = 1;
      reallymarkobject(g, gcvalue(&h->array[i]));
    }
  }
  for (i = 0; i < nsize; i++) {
    Node *n = inv ? gnode(h, nsize - 1 - i) : gnode(h, i);
    if (isempty(gval(n))) {
      clearkey(n);
    } else if (iscleared(g, gckeyN(n))) {
      hasclears = 1;
      if (valiswhite(gval(n))) hasww = 1;
    } else if (valiswhite(gval(n))) {
      marked = 1;
      reallymarkobject(g, gcvalue(gval(n)));
    }
  }
  if (g->gcstate == GCSpropagate)
    linkgclist(h, g->grayagain);
  else if (hasww)
    linkgclist(h, g->ephemeron);
  else if (hasclears)
    linkgclist(h, g->allweak);
  else
    genlink(g, obj2gco(h));
  return marked;
}

static void traversestrongtable(global_State *g, Table *h) {
  Node *n, *limit = gnodelast(h);
  unsigned int i;
  unsigned int asize = luaH_realasize(h);
  for (i = 0; i < asize; i++) markvalue(g, &h->array[i]);
  for (n = gnode(h, 0); n < limit; n++) {
    if (isempty(gval(n))) {
      clearkey(n);
    } else {
      markkey(g, n);
      markvalue(g, gval(n));
    }
  }
  genlink(g, obj2gco(h));
}

static lu_mem traversetable(global_State *g, Table *h) {
  const char *weakkey, *weakvalue;
  const TValue *mode = gfasttm(g, h->metatable, TM_MODE);
  markobjectN(g, h->metatable);
  if (mode && ttisstring(mode) &&
      (cast_void(weakkey = strchr(svalue(mode), 'k')), cast_void(weakvalue = strchr(svalue(mode), 'v')),
       (weakkey || weakvalue))) {
    if (!weakkey)
      traverseweakvalue(g, h);
    else if (!weakvalue)
      traverseephemeron(g, h, 0);
    else
      linkgclist(h, g->allweak);  // all weak: nothing to traverse
  } else {
    traversestrongtable(g, h);
  }
  return 1 + h->alimit + 2 * allocsizenode(h);
}

static int traverseudata(global_State *g, Udata *u) {
  int i;
  markobjectN(g, u->metatable);
  for (i = 0; i < u->nuvalue; i++) markvalue(g, &u->uv[i].uv);
  genlink(g, obj2gco(u));
  return 1 + u->nuvalue;
}

static int traverseproto(global_State *g, Proto *f) {
  int i;
  markobjectN(g, f->source);
  for (i = 0; i < f->sizek; i++) markvalue(g, &f->k[i]);
  for (i = 0; i < f->sizeupvalues; i++) markobjectN(g, f->upvalues[i].name);
  for (i = 0; i < f->sizep; i++) markobjectN(g, f->p[i]);
  for (i = 0; i < f->sizelocvars; i++) markobjectN(g, f->locvars[i].varname);
  return 1 + f->sizek + f->sizeupvalues + f->sizep + f->sizelocvars;
}

static int traverseCclosure(global_State *g, CClosure *cl) {
  int i;
  for (i = 0; i < cl->nupvalues; i++) markvalue(g, &cl->upvalue[i]);
  return 1 + cl->nupvalues;
}

static int traverseLclosure(global_State *g, LClosure *cl) {
  int i;
  markobjectN(g, cl->p);
  for (i = 0; i < cl->nupvalues; i++) {
    UpVal *uv = cl->upvals[i];
    markobjectN(g, uv);
  }
  return 1 + cl->nupvalues;
}

// A thread is traversed again in the atomic phase (its stack changes without barriers);
// there the unused part of the stack is cleared.
static int traversethread(global_State *g, lua_State *th) {
  UpVal *uv;
  StkId o = th->stack;
  if (isold(th) || g->gcstate == GCSpropagate) linkgclist(th, g->grayagain);
  if (o == NULL) return 1;  // stack not completely built yet
  for (; o < th->top; o++) markvalue(g, s2v(o));
  for (uv = th->openupval; uv != NULL; uv = uv->u.open.next) markobject(g, uv);
  if (g->gcstate == GCSatomic) {
    for (; o < th->stack_last + EXTRA_STACK; o++) setnilvalue(s2v(o));
    if (!isintwups(th) && th->openupval != NULL) {
      th->twups = g->twups;
      g->twups = th;
    }
  } else if (!g->gcemergency) {
    luaD_shrinkstack(th);
  }
  return 1 + stacksize(th);
}

static lu_mem propagatemark(global_State *g) {
  GCObject *o = g->gray;
  nw2black(o);
  g->gray = *getgclist(o);  // remove from 'gray' list
  switch (o->tt) {
    case LUA_VTABLE:
      return traversetable(g, gco2t(o));
    case LUA_VUSERDATA:
      return traverseudata(g, gco2u(o));
    case LUA_VLCL:
      return traverseLclosure(g, gco2lcl(o));
    case LUA_VCCL:
      return traverseCclosure(g, gco2ccl(o));
    case LUA_VPROTO:
      return traverseproto(g, gco2p(o));
    case LUA_VTHREAD:
      return traversethread(g, gco2th(o));
    default:
      return 0;
  }
}

static lu_mem propagateall(global_State *g) {
  lu_mem tot = 0;
  while (g->gray) tot += propagatemark(g);
  return tot;
}

static void convergeephemerons(global_State *g) {
  int changed;
  int dir = 0;
  do {
    GCObject *w;
    GCObject *next = g->ephemeron;
    g->ephemeron = NULL;
    changed = 0;
    while ((w = next) != NULL) {
      Table *h = gco2t(w);
      next = h->gclist;
      nw2black(h);
      if (traverseephemeron(g, h, dir)) {
        propagateall(g);
        changed = 1;
      }
    }
    dir = !dir;
  } while (changed);
}

// ---- sweep weak tables ----

static void clearbykeys(global_State *g, GCObject *l) {
  for (; l; l = gco2t(l)->gclist) {
    Table *h = gco2t(l);
    Node *limit = gnodelast(h);
    Node *n;
    for (n = gnode(h, 0); n < limit; n++) {
      if (iscleared(g, gckeyN(n))) setempty(gval(n));
      if (isempty(gval(n))) clearkey(n);
    }
  }
}

static void clearbyvalues(global_State *g, GCObject *l, GCObject *f) {
  for (; l != f; l = gco2t(l)->gclist) {
    Table *h = gco2t(l);
    Node *n, *limit = gnodelast(h);
    unsigned int i;
    unsigned int asize = luaH_realasize(h);
    for (i = 0; i < asize; i++) {
      TValue *o = &h->array[i];
      if (iscleared(g, gcvalueN(o))) setempty(o);
    }
    for (n = gnode(h, 0); n < limit; n++) {
      if (iscleared(g, gcvalueN(gval(n)))) setempty(gval(n));
      if (isempty(gval(n))) clearkey(n);
    }
  }
}

static void freeupval(lua_State *L, UpVal *uv) {
  if (upisopen(uv)) luaF_unlinkupval(uv);
  luaM_free(L, uv);
}

static void freeobj(lua_State *L, GCObject *o) {
  switch (o->tt) {
    case LUA_VPROTO:
      luaF_freeproto(L, gco2p(o));
      break;
    case LUA_VUPVAL:
      freeupval(L, gco2upv(o));
      break;
    case LUA_VLCL:
      luaM_freemem(L, o, sizeLclosure(gco2lcl(o)->nupvalues));
      break;
    case LUA_VCCL:
      luaM_freemem(L, o, sizeCclosure(gco2ccl(o)->nupvalues));
      break;
    case LUA_VTABLE:
      luaH_free(L, gco2t(o));
      break;
    case LUA_VTHREAD:
      luaE_freethread(L, gco2th(o));
      break;
    case LUA_VUSERDATA: {
      Udata *u = gco2u(o);
      luaM_freemem(L, o, sizeudata(u->nuvalue, u->len));
      break;
    }
    case LUA_VSHRSTR:
      luaS_remove(L, gco2ts(o));
      luaM_freemem(L, o, sizelstring(gco2ts(o)->shrlen));
      break;
    case LUA_VLNGSTR:
      luaM_freemem(L, o, sizelstring(gco2ts(o)->u.lnglen));
      break;
    default:
      break;
  }
}

// Sweep at most 'countin' objects: free the dead, whiten the live for the next cycle.
static GCObject **sweeplist(lua_State *L, GCObject **p, int countin, int *countout) {
  global_State *g = G(L);
  int ow = otherwhite(g);
  int i;
  int white = luaC_white(g);
  for (i = 0; *p != NULL && i < countin; i++) {
    GCObject *curr = *p;
    int marked = curr->marked;
    if (isdeadm(ow, marked)) {
      *p = curr->next;
      freeobj(L, curr);
    } else {
      curr->marked = cast_byte((marked & ~maskgcbits) | white);
      p = &curr->next;
    }
  }
  if (countout) *countout = i;
  return (*p == NULL) ? NULL : p;
}

static GCObject **sweeptolive(lua_State *L, GCObject **p) {
  GCObject **old = p;
  do {
    p = sweeplist(L, p, 1, NULL);
  } while (p == old);
  return p;
}

// ---- finalizers ----

// halve the string table when it is less than a quarter full
static void checkSizes(lua_State *L, global_State *g) {
  if (!g->gcemergency) {
    if (g->strt.nuse < g->strt.size / 4) {
      l_mem olddebt = g->GCdebt;
      luaS_resize(L, g->strt.size / 2);
      g->GCestimate += g->GCdebt - olddebt;
    }
  }
}

static GCObject *udata2finalize(global_State *g) {
  GCObject *o = g->tobefnz;
  g->tobefnz = o->next;
  o->next = g->allgc;  // back to 'allgc'
  g->allgc = o;
  resetbit(o->marked, FINALIZEDBIT);
  if (issweepphase(g))
    makewhite(g, o);
  else if (getage(o) == G_OLD1)
    g->firstold1 = o;  // it is the first OLD1 object in the list
  return o;
}

static void dothecall(lua_State *L, void *ud) {
  UNUSED(ud);
  luaD_callnoyield(L, L->top - 2, 0);
}

// Run one finalizer, protected, with hooks and the collector off. Its errors become
// warnings, which are discarded.
static void GCTM(lua_State *L) {
  global_State *g = G(L);
  const TValue *tm;
  TValue v;
  setgcovalue(L, &v, udata2finalize(g));
  tm = luaT_gettmbyobj(L, &v, TM_GC);
  if (!notm(tm)) {
    int status;
    lu_byte oldah = L->allowhook;
    int running = g->gcrunning;
    L->allowhook = 0;
    g->gcrunning = 0;
    setobj2s(L, L->top++, tm);
    setobj2s(L, L->top++, &v);
    L->ci->callstatus |= CIST_FIN;
    status = luaD_pcall(L, dothecall, NULL, savestack(L, L->top - 2), 0);
    L->ci->callstatus &= ~CIST_FIN;
    L->allowhook = oldah;
    g->gcrunning = cast_byte(running);
    if (l_unlikely(status != LUA_OK)) {
      luaE_warnerror(L, "__gc metamethod");
      L->top--;  // pops error object
    }
  }
}

static int runafewfinalizers(lua_State *L, int n) {
  global_State *g = G(L);
  int i;
  for (i = 0; i < n && g->tobefnz; i++) GCTM(L);
  return i;
}

static void callallpendingfinalizers(lua_State *L) {
  global_State *g = G(L);
  while (g->tobefnz) GCTM(L);
}

static GCObject **findlast(GCObject **p) {
  while (*p != NULL) p = &(*p)->next;
  return p;
}

// move unreachable objects with finalizers (or all of them) to 'tobefnz'
static void separatetobefnz(global_State *g, int all) {
  GCObject *curr;
  GCObject **p = &g->finobj;
  GCObject **lastnext = findlast(&g->tobefnz);
  while ((curr = *p) != g->finobjold1) {  // traverse all finalizable objects
    if (!(iswhite(curr) || all)) {
      p = &curr->next;
    } else {
      if (curr == g->finobjsur) g->finobjsur = curr->next;
      *p = curr->next;
      curr->next = *lastnext;
      *lastnext = curr;
      lastnext = &curr->next;
    }
  }
}

static void checkpointer(GCObject **p, GCObject *o) {
  if (o == *p) *p = o->next;
}

// A finalizable object leaves 'allgc': no generational list pointer may point to it.
static void correctpointers(global_State *g, GCObject *o) {
  checkpointer(&g->survival, o);
  checkpointer(&g->old1, o);
  checkpointer(&g->reallyold, o);
  checkpointer(&g->firstold1, o);
}

// An object gets a finalizer when its metatable with '__gc' is set: move it to 'finobj'.
void luaC_checkfinalizer(lua_State *L, GCObject *o, Table *mt) {
  global_State *g = G(L);
  if (tofinalize(o) || gfasttm(g, mt, TM_GC) == NULL) return;
  GCObject **p;
  if (issweepphase(g)) {
    makewhite(g, o);
    if (g->sweepgc == &o->next) g->sweepgc = sweeptolive(L, g->sweepgc);
  } else {
    correctpointers(g, o);
  }
  for (p = &g->allgc; *p != o; p = &(*p)->next) {
  }
  *p = o->next;
  o->next = g->finobj;
  g->finobj = o;
  l_setbit(o->marked, FINALIZEDBIT);
}

// ---- control ----

static void setpause(global_State *g) {
  l_mem threshold, debt;
  int pause = getgcparam(g->gcpause);
  l_mem estimate = g->GCestimate / PAUSEADJ;
  if (estimate <= 0) estimate = 1;
  threshold = (pause < MAX_LMEM / estimate) ? estimate * pause : MAX_LMEM;
  debt = gettotalbytes(g) - threshold;
  if (debt > 0) debt = 0;
  luaE_setdebt(g, debt);
}

static void entersweep(lua_State *L) {
  global_State *g = G(L);
  g->gcstate = GCSswpallgc;
  g->sweepgc = sweeptolive(L, &g->allgc);
}

static void deletelist(lua_State *L, GCObject *p, GCObject *limit) {
  while (p != limit) {
    GCObject *next = p->next;
    freeobj(L, p);
    p = next;
  }
}

// Call all finalizers, then free every object (the state is closing).
void luaC_freeallobjects(lua_State *L) {
  global_State *g = G(L);
  luaC_changemode(L, KGC_INC);
  separatetobefnz(g, 1);
  callallpendingfinalizers(L);
  deletelist(L, g->allgc, obj2gco(g->mainthread));
  deletelist(L, g->finobj, NULL);
  deletelist(L, g->fixedgc, NULL);
}

static lu_mem atomic(lua_State *L) {
  global_State *g = G(L);
  lu_mem work = 0;
  GCObject *origweak, *origall;
  GCObject *grayagain = g->grayagain;
  g->grayagain = NULL;
  g->gcstate = GCSatomic;
  markobject(g, L);  // mark running thread
  markvalue(g, &g->l_registry);
  markmt(g);
  work += propagateall(g);
  work += remarkupvals(g);
  work += propagateall(g);
  g->gray = grayagain;
  work += propagateall(g);
  convergeephemerons(g);
  // at this point, all strongly accessible objects are marked
  clearbyvalues(g, g->weak, NULL);
  clearbyvalues(g, g->allweak, NULL);
  origweak = g->weak;
  origall = g->allweak;
  separatetobefnz(g, 0);
  work += markbeingfnz(g);  // objects being finalized are resurrected
  work += propagateall(g);
  convergeephemerons(g);
  // at this point, all resurrected objects are marked
  clearbykeys(g, g->ephemeron);
  clearbykeys(g, g->allweak);
  clearbyvalues(g, g->weak, origweak);
  clearbyvalues(g, g->allweak, origall);
  luaS_clearcache(g);
  g->currentwhite = cast_byte(otherwhite(g));  // flip current white
  return work;
}

static int sweepstep(lua_State *L, global_State *g, int nextstate, GCObject **nextlist) {
  if (g->sweepgc) {
    l_mem olddebt = g->GCdebt;
    int count;
    g->sweepgc = sweeplist(L, g->sweepgc, GCSWEEPMAX, &count);
    g->GCestimate += g->GCdebt - olddebt;  // update estimate
    return count;
  }
  g->gcstate = cast_byte(nextstate);
  g->sweepgc = nextlist;
  return 0;
}

static lu_mem singlestep(lua_State *L) {
  global_State *g = G(L);
  lu_mem work;
  switch (g->gcstate) {
    case GCSpause:
      restartcollection(g);
      g->gcstate = GCSpropagate;
      work = 1;
      break;
    case GCSpropagate:
      if (g->gray == NULL) {
        g->gcstate = GCSenteratomic;
        work = 0;
      } else {
        work = propagatemark(g);
      }
      break;
    case GCSenteratomic:
      work = atomic(L);
      entersweep(L);
      g->GCestimate = gettotalbytes(g);
      break;
    case GCSswpallgc:
      work = sweepstep(L, g, GCSswpfinobj, &g->finobj);
      break;
    case GCSswpfinobj:
      work = sweepstep(L, g, GCSswptobefnz, &g->tobefnz);
      break;
    case GCSswptobefnz:
      work = sweepstep(L, g, GCSswpend, NULL);
      break;
    case GCSswpend:
      checkSizes(L, g);
      g->gcstate = GCScallfin;
      work = 0;
      break;
    case GCScallfin:
      if (g->tobefnz && !g->gcemergency) {
        int n = runafewfinalizers(L, GCFINMAX);
        work = n * GCFINALIZECOST;
      } else {
        g->gcstate = GCSpause;
        work = 0;
      }
      break;
    default:
      return 0;
  }
  return work;
}

void luaC_runtilstate(lua_State *L, int statesmask) {
  global_State *g = G(L);
  while (!testbit(statesmask, g->gcstate)) singlestep(L);
}

static void incstep(lua_State *L, global_State *g) {
  int stepmul = (getgcparam(g->gcstepmul) | 1);  // avoid division by 0
  l_mem debt = (g->GCdebt / WORK2MEM) * stepmul;
  l_mem stepsize = (g->gcstepsize <= log2maxs(l_mem))
                       ? ((cast(l_mem, 1) << g->gcstepsize) / WORK2MEM) * stepmul
                       : MAX_LMEM;
  do {
    lu_mem work = singlestep(L);
    debt -= work;
  } while (debt > -stepsize && g->gcstate != GCSpause);
  if (g->gcstate == GCSpause) {
    setpause(g);
  } else {
    debt = (debt / stepmul) * WORK2MEM;
    luaE_setdebt(g, debt);
  }
}

// ---- generational mode ----

static void setminordebt(global_State *g) {
  luaE_setdebt(g, -(cast(l_mem, (gettotalbytes(g) / 100)) * g->genminormul));
}

// Sweep a list in generational mode: free the dead, advance the ages of the rest.
static GCObject **sweepgen(lua_State *L, global_State *g, GCObject **p, GCObject *limit,
                           GCObject **pfirstold1) {
  static const lu_byte nextage[] = {
      G_SURVIVAL,  // from G_NEW
      G_OLD1,      // from G_SURVIVAL
      G_OLD1,      // from G_OLD0
      G_OLD,       // from G_OLD1
      G_OLD,       // from G_OLD (do not change)
      G_TOUCHED1,  // from G_TOUCHED1 (do not change)
      G_TOUCHED2   // from G_TOUCHED2 (do not change)
  };
  int white = luaC_white(g);
  GCObject *curr;
  while ((curr = *p) != limit) {
    if (iswhite(curr)) {  // dead
      *p = curr->next;
      freeobj(L, curr);
    } else {
      if (getage(curr) == G_NEW) {  // new objects go back to white
        int marked = curr->marked & ~maskgcbits;
        curr->marked = cast_byte(marked | G_SURVIVAL | white);
      } else {  // all other objects will be old, and so keep their color
        setage(curr, nextage[getage(curr)]);
        if (getage(curr) == G_OLD1 && *pfirstold1 == NULL) *pfirstold1 = curr;
      }
      p = &curr->next;
    }
  }
  return p;
}

static void whitelist(global_State *g, GCObject *p) {
  int white = luaC_white(g);
  for (; p != NULL; p = p->next) p->marked = cast_byte((p->marked & ~maskgcbits) | white);
}

// Keep in a gray list only touched objects (as TOUCHED2) and threads.
static GCObject **correctgraylist(GCObject **p) {
  GCObject *curr;
  while ((curr = *p) != NULL) {
    GCObject **next = getgclist(curr);
    if (iswhite(curr)) {
      *p = *next;  // remove all white objects
    } else if (getage(curr) == G_TOUCHED1) {
      nw2black(curr);  // make it black, for next barrier
      changeage(curr, G_TOUCHED1, G_TOUCHED2);
      p = next;
    } else if (curr->tt == LUA_VTHREAD) {
      p = next;  // keep non-white threads on the list
    } else {
      if (getage(curr) == G_TOUCHED2) changeage(curr, G_TOUCHED2, G_OLD);
      nw2black(curr);  // black objects leave the list
      *p = *next;
    }
  }
  return p;
}

static void correctgraylists(global_State *g) {
  GCObject **list = correctgraylist(&g->grayagain);
  *list = g->weak;
  g->weak = NULL;
  list = correctgraylist(list);
  *list = g->allweak;
  g->allweak = NULL;
  list = correctgraylist(list);
  *list = g->ephemeron;
  g->ephemeron = NULL;
  correctgraylist(list);
}

// OLD1 objects become old; black ones are traversed again, as their references may be young.
static void markold(global_State *g, GCObject *from, GCObject *to) {
  GCObject *p;
  for (p = from; p != to; p = p->next) {
    if (getage(p) == G_OLD1) {
      changeage(p, G_OLD1, G_OLD);
      if (isblack(p)) reallymarkobject(g, p);
    }
  }
}

static void finishgencycle(lua_State *L, global_State *g) {
  correctgraylists(g);
  checkSizes(L, g);
  g->gcstate = GCSpropagate;  // skip restart
  if (!g->gcemergency) callallpendingfinalizers(L);
}

static void youngcollection(lua_State *L, global_State *g) {
  GCObject **psurvival;
  GCObject *dummy;
  if (g->firstold1) {
    markold(g, g->firstold1, g->reallyold);
    g->firstold1 = NULL;
  }
  markold(g, g->finobj, g->finobjrold);
  markold(g, g->tobefnz, NULL);
  atomic(L);
  g->gcstate = GCSswpallgc;
  psurvival = sweepgen(L, g, &g->allgc, g->survival, &g->firstold1);  // the nursery
  sweepgen(L, g, psurvival, g->old1, &g->firstold1);                  // the survivals
  g->reallyold = g->old1;
  g->old1 = *psurvival;
  g->survival = g->allgc;
  dummy = NULL;  // no 'firstold1' optimization for 'finobj' lists
  psurvival = sweepgen(L, g, &g->finobj, g->finobjsur, &dummy);
  sweepgen(L, g, psurvival, g->finobjold1, &dummy);
  g->finobjrold = g->finobjold1;
  g->finobjold1 = *psurvival;
  g->finobjsur = g->finobj;
  sweepgen(L, g, &g->tobefnz, NULL, &dummy);
  finishgencycle(L, g);
}

static void sweep2old(lua_State *L, GCObject **p) {
  GCObject *curr;
  global_State *g = G(L);
  while ((curr = *p) != NULL) {
    if (iswhite(curr)) {
      *p = curr->next;
      freeobj(L, curr);
    } else {  // all surviving objects become old
      setage(curr, G_OLD);
      if (curr->tt == LUA_VTHREAD) {  // threads must be watched
        lua_State *th = gco2th(curr);
        linkgclist(th, g->grayagain);
      } else if (curr->tt == LUA_VUPVAL && upisopen(gco2upv(curr))) {
        set2gray(curr);  // open upvalues are always gray
      } else {
        nw2black(curr);
      }
      p = &curr->next;
    }
  }
}

static void atomic2gen(lua_State *L, global_State *g) {
  cleargraylists(g);
  g->gcstate = GCSswpallgc;
  sweep2old(L, &g->allgc);
  g->reallyold = g->old1 = g->survival = g->allgc;
  g->firstold1 = NULL;
  sweep2old(L, &g->finobj);
  g->finobjrold = g->finobjold1 = g->finobjsur = g->finobj;
  sweep2old(L, &g->tobefnz);
  g->gckind = KGC_GEN;
  g->lastatomic = 0;
  g->GCestimate = gettotalbytes(g);
  finishgencycle(L, g);
}

static lu_mem entergen(lua_State *L, global_State *g) {
  lu_mem numobjs;
  luaC_runtilstate(L, bitmask(GCSpause));
  luaC_runtilstate(L, bitmask(GCSpropagate));
  numobjs = atomic(L);
  atomic2gen(L, g);
  return numobjs;
}

static void enterinc(global_State *g) {
  whitelist(g, g->allgc);
  g->reallyold = g->old1 = g->survival = NULL;
  whitelist(g, g->finobj);
  whitelist(g, g->tobefnz);
  g->finobjrold = g->finobjold1 = g->finobjsur = NULL;
  g->gcstate = GCSpause;
  g->gckind = KGC_INC;
  g->lastatomic = 0;
}

void luaC_changemode(lua_State *L, int newmode) {
  global_State *g = G(L);
  if (newmode != g->gckind) {
    if (newmode == KGC_GEN)
      entergen(L, g);
    else
      enterinc(g);
  }
  g->lastatomic = 0;
}

static lu_mem fullgen(lua_State *L, global_State *g) {
  enterinc(g);
  return entergen(L, g);
}

// After a bad major collection: a full incremental-style step, back to generational mode
// when it collected well.
static void stepgenfull(lua_State *L, global_State *g) {
  lu_mem newatomic;
  lu_mem lastatomic = g->lastatomic;
  if (g->gckind == KGC_GEN) enterinc(g);
  luaC_runtilstate(L, bitmask(GCSpropagate));
  newatomic = atomic(L);
  if (newatomic < lastatomic + (lastatomic >> 3)) {  // good collection?
    atomic2gen(L, g);
    setminordebt(g);
  } else {  // another bad collection; stay in incremental mode
    g->GCestimate = gettotalbytes(g);
    entersweep(L);
    luaC_runtilstate(L, bitmask(GCSpause));
    setpause(g);
    g->lastatomic = newatomic;
  }
}

static void genstep(lua_State *L, global_State *g) {
  if (g->lastatomic != 0) {  // last collection was a bad one?
    stepgenfull(L, g);
  } else {
    lu_mem majorbase = g->GCestimate;
    lu_mem majorinc = (majorbase / 100) * getgcparam(g->genmajormul);
    if (g->GCdebt > 0 && gettotalbytes(g) > majorbase + majorinc) {
      lu_mem numobjs = fullgen(L, g);  // a major collection
      if (gettotalbytes(g) < majorbase + (majorinc / 2)) {
        setminordebt(g);  // collected at least half of the growth: keep doing minors
      } else {            // bad collection
        g->lastatomic = numobjs;
        setpause(g);
      }
    } else {  // regular case; do a minor collection
      youngcollection(L, g);
      setminordebt(g);
      g->GCestimate = majorbase;  // preserve base value
    }
  }
}

void luaC_step(lua_State *L) {
  global_State *g = G(L);
  if (!g->gcrunning)
    luaE_setdebt(g, -2000);
  else if (isdecGCmodegen(g))
    genstep(L, g);
  else
    incstep(L, g);
}

// A full cycle; an emergency one runs no finalizers and shrinks nothing.
void luaC_fullgc(lua_State *L, int isemergency) {
  global_State *g = G(L);
  g->gcemergency = cast_byte(isemergency);
  if (g->gckind == KGC_INC) {
    if (keepinvariant(g)) entersweep(L);  // sweep everything to turn them back to white
    luaC_runtilstate(L, bitmask(GCSpause));
    luaC_runtilstate(L, bitmask(GCScallfin));
    luaC_runtilstate(L, bitmask(GCSpause));
    setpause(g);
  } else {
    fullgen(L, g);
  }
  g->gcemergency = 0;
}

}  // namespace tvlua
