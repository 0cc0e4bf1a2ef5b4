// Garbage collector of the console script language: incremental tri-colour mark and sweep
// with an optional generational mode, weak and ephemeron tables. Objects whose metatable
// has a __gc field are separated and resurrected for one cycle, but no finalizer is ever
// called.
#include "console/lua/lgc.h"

#include <cstring>

#include "console/lua/ldebug.h"
#include "console/lua/ldo.h"
#include "console/lua/lfunc.h"
#include "console/lua/lmem.h"
#include "console/lua/lobject.h"
#include "console/lua/lstate.h"
#include "console/lua/lstring.h"
#include "console/lua/ltable.h"
#include "console/lua/ltm.h"

namespace kqlua {

#define MAXDEBT MAX_LMEM  // products are clamped to it

#define maskcolors (~(bit2mask(BLACKBIT, OLDBIT) | WHITEBITS))
#define makewhite(g, x) (gch(x)->marked = cast_byte((gch(x)->marked & maskcolors) | luaC_white(g)))

#define white2gray(x) resetbits(gch(x)->marked, WHITEBITS)
#define black2gray(x) resetbit(gch(x)->marked, BLACKBIT)

#define isfinalized(x) testbit(gch(x)->marked, FINALIZEDBIT)

#define markvalue(g, o)                                 \
  {                                                     \
    if (valiswhite(o)) reallymarkobject(g, gcvalue(o)); \
  }

#define markobject(g, t)                                             \
  {                                                                  \
    if ((t) && iswhite(obj2gco(t))) reallymarkobject(g, obj2gco(t)); \
  }

static void reallymarkobject(global_State* g, GCObject* o);

#define gnodelast(h) gnode(h, cast(size_t, sizenode(h)))

// puts an object with a gclist field at the head of the list *p
#define linkgclist(o, p) ((o)->gclist = *(p), *(p) = obj2gco(o))

// if key is not marked, mark its entry as dead (therefore removing it from the table)
static void removeentry(Node* n) {
  if (valiswhite(gkey(n))) setdeadvalue(gkey(n));  // unused and unmarked key; remove it
}

// tells whether a key or value can be cleared from a weak table. Non-collectable objects
// are never removed from weak tables. Strings behave as `values', so are never removed
// too.
static int iscleared(global_State* g, const TValue* o) {
  if (!iscollectable(o)) return 0;
  if (ttisstring(o)) {
    markobject(g, rawtsvalue(o));  // strings are `values', so are never weak
    return 0;
  }
  return iswhite(gcvalue(o));
}

// barrier that moves collector forward, that is, mark the white object being pointed by a
// black object.
void luaC_barrier_(lua_State* L, GCObject* o, GCObject* v) {
  global_State* g = G(L);
  if (keepinvariant(g))      // must keep invariant?
    reallymarkobject(g, v);  // restore invariant
  else                       // sweep phase
    makewhite(g, o);         // mark main obj. as white to avoid other barriers
}

// barrier that moves collector backward, that is, mark the black object pointing to a
// white object as gray again.
void luaC_barrierback_(lua_State* L, GCObject* o) {
  global_State* g = G(L);
  black2gray(o);  // make object gray (again)
  linkgclist(gco2t(o), &g->grayagain);
}

// barrier for prototypes: a prototype with a cached closure goes back to gray-again
void luaC_barrierproto_(lua_State* L, Proto* p, Closure* c) {
  global_State* g = G(L);
  if (p->cache == NULL) {  // first time?
    luaC_objbarrier(L, p, c);
  } else {                   // use a backward barrier
    black2gray(obj2gco(p));  // make prototype gray (again)
    linkgclist(p, &g->grayagain);
  }
}

// check color (and invariants) for an upvalue that was closed, i.e., moved into the
// 'allgc' list
void luaC_checkupvalcolor(global_State* g, UpVal* uv) {
  GCObject* o = obj2gco(uv);
  if (isgray(o)) {
    if (keepinvariant(g)) {
      resetoldbit(o);  // see MOVE OLD rule
      gray2black(o);   // it is being visited now
      markvalue(g, uv->v);
    } else {
      makewhite(g, o);
    }
  }
}

// create a new collectable object (with given type and size) and link it to '*list'.
// 'offset' tells how many bytes to allocate before the object itself (in case this object
// is not inside another object).
GCObject* luaC_newobj(lua_State* L, int tt, size_t sz, GCObject** list, int offset) {
  global_State* g = G(L);
  char* raw = cast(char*, luaM_newobject(L, novariant(tt), sz));
  GCObject* o = obj2gco(raw + offset);
  if (list == NULL) list = &g->allgc;  // standard list for collectable objects
  gch(o)->marked = luaC_white(g);
  gch(o)->tt = cast_byte(tt);
  gch(o)->next = *list;
  *list = o;
  return o;
}

// ------------------------------------------------------------------- mark

static void reallymarkobject(global_State* g, GCObject* o) {
  lu_mem size;
  white2gray(o);
  switch (gch(o)->tt) {
    case LUA_TSHRSTR:
    case LUA_TLNGSTR: {
      size = sizestring(gco2ts(o));
      break;  // nothing else to mark; make it black
    }
    case LUA_TUSERDATA: {
      Table* mt = gco2u(o)->metatable;
      markobject(g, mt);
      markobject(g, gco2u(o)->env);
      size = sizeudata(gco2u(o));
      break;
    }
    case LUA_TUPVAL: {
      UpVal* uv = gco2uv(o);
      markvalue(g, uv->v);
      if (uv->v != &uv->u.value)  // open?
        return;                   // open upvalues remain always gray
      size = sizeof(UpVal);
      break;
    }
    case LUA_TLCL:
      linkgclist(gco2lcl(o), &g->gray);
      return;
    case LUA_TCCL:
      linkgclist(gco2ccl(o), &g->gray);
      return;
    case LUA_TTABLE:
      linkgclist(gco2t(o), &g->gray);
      return;
    case LUA_TTHREAD:
      linkgclist(gco2th(o), &g->gray);
      return;
    case LUA_TPROTO:
      linkgclist(gco2p(o), &g->gray);
      return;
    default:
      return;
  }
  gray2black(o);
  g->GCmemtrav += size;
}

static void markmt(global_State* g) {
  int i;
  for (i = 0; i < LUA_NUMTAGS; i++) markobject(g, g->mt[i]);
}

// mark all objects in list of being-finalized
static void markbeingfnz(global_State* g) {
  GCObject* o;
  for (o = g->tobefnz; o != NULL; o = gch(o)->next) {
    makewhite(g, o);
    reallymarkobject(g, o);
  }
}

// mark all values stored in marked open upvalues. (See comment in 'lstate.h'.)
static void remarkupvals(global_State* g) {
  UpVal* uv;
  for (uv = g->uvhead.u.l.next; uv != &g->uvhead; uv = uv->u.l.next) {
    if (isgray(obj2gco(uv))) markvalue(g, uv->v);
  }
}

// mark root set and reset all gray lists, to start a new incremental (or full) collection
static void restartcollection(global_State* g) {
  g->gray = g->grayagain = NULL;
  g->weak = g->allweak = g->ephemeron = NULL;
  markobject(g, g->mainthread);
  markvalue(g, &g->l_registry);
  markmt(g);
  markbeingfnz(g);  // mark any finalizing object left from previous cycle
}

// ------------------------------------------------------------------ traverse

static void traverseweakvalue(global_State* g, Table* h) {
  Node *n, *limit = gnodelast(h);
  // if there is array part, assume it may have white values (do not traverse it just to
  // check)
  int hasclears = (h->sizearray > 0);
  for (n = gnode(h, 0); n < limit; n++) {
    if (ttisnil(gval(n)))  // entry is empty?
      removeentry(n);      // remove it
    else {
      markvalue(g, gkey(n));                    // mark key
      if (!hasclears && iscleared(g, gval(n)))  // is there a white value?
        hasclears = 1;                          // table will have to be cleared
    }
  }
  if (hasclears)
    linkgclist(h, &g->weak);       // has to be cleared later
  else                             // no white values
    linkgclist(h, &g->grayagain);  // no need to clean
}

static int traverseephemeron(global_State* g, Table* h) {
  int marked = 0;     // true if an object is marked in this traversal
  int hasclears = 0;  // true if table has white keys
  int prop = 0;       // true if table has entry "white-key -> white-value"
  Node *n, *limit = gnodelast(h);
  int i;
  // traverse array part (numeric keys are 'strong')
  for (i = 0; i < h->sizearray; i++) {
    if (valiswhite(&h->array[i])) {
      marked = 1;
      reallymarkobject(g, gcvalue(&h->array[i]));
    }
  }
  // traverse hash part
  for (n = gnode(h, 0); n < limit; n++) {
    if (ttisnil(gval(n)))              // entry is empty?
      removeentry(n);                  // remove it
    else if (iscleared(g, gkey(n))) {  // key is not marked (yet)?
      hasclears = 1;                   // table must be cleared
      if (valiswhite(gval(n)))         // value not marked yet?
        prop = 1;                      // must propagate again
    } else if (valiswhite(gval(n))) {  // value not marked yet?
      marked = 1;
      reallymarkobject(g, gcvalue(gval(n)));  // mark it now
    }
  }
  if (prop)
    linkgclist(h, &g->ephemeron);  // have to propagate again
  else if (hasclears)              // does table have white keys?
    linkgclist(h, &g->allweak);    // may have to clean white keys
  else                             // no white keys
    linkgclist(h, &g->grayagain);  // no need to clean
  return marked;
}

static void traversestrongtable(global_State* g, Table* h) {
  Node *n, *limit = gnodelast(h);
  int i;
  for (i = 0; i < h->sizearray; i++)  // traverse array part
    markvalue(g, &h->array[i]);
  for (n = gnode(h, 0); n < limit; n++) {  // traverse hash part
    if (ttisnil(gval(n)))                  // entry is empty?
      removeentry(n);                      // remove it
    else {
      markvalue(g, gkey(n));  // mark key
      markvalue(g, gval(n));  // mark value
    }
  }
}

static lu_mem traversetable(global_State* g, Table* h) {
  const char *weakkey, *weakvalue;
  const TValue* mode = gfasttm(g, h->metatable, TM_MODE);
  markobject(g, h->metatable);
  if (mode && ttisstring(mode) &&  // is there a weak mode?
      ((weakkey = strchr(svalue(mode), 'k')), (weakvalue = strchr(svalue(mode), 'v')),
       (weakkey || weakvalue))) {  // is really weak?
    black2gray(obj2gco(h));        // keep table gray
    if (!weakkey)                  // strong keys?
      traverseweakvalue(g, h);
    else if (!weakvalue)  // strong values?
      traverseephemeron(g, h);
    else                           // all weak
      linkgclist(h, &g->allweak);  // nothing to traverse now
  } else                           // not weak
    traversestrongtable(g, h);
  return sizeof(Table) + sizeof(TValue) * h->sizearray + sizeof(Node) * cast(size_t, sizenode(h));
}

static int traverseproto(global_State* g, Proto* f) {
  int i;
  if (f->cache && iswhite(obj2gco(f->cache))) f->cache = NULL;  // allow cache to be collected
  markobject(g, f->source);
  for (i = 0; i < f->sizek; i++)  // mark literals
    markvalue(g, &f->k[i]);
  for (i = 0; i < f->sizeupvalues; i++)  // mark upvalue names
    markobject(g, f->upvalues[i].name);
  for (i = 0; i < f->sizep; i++)  // mark nested protos
    markobject(g, f->p[i]);
  for (i = 0; i < f->sizelocvars; i++)  // mark local-variable names
    markobject(g, f->locvars[i].varname);
  return sizeof(Proto) + sizeof(Instruction) * f->sizecode + sizeof(Proto*) * f->sizep +
         sizeof(TValue) * f->sizek + sizeof(int) * f->sizelineinfo + sizeof(LocVar) * f->sizelocvars +
         sizeof(Upvaldesc) * f->sizeupvalues;
}

static lu_mem traverseCclosure(global_State* g, CClosure* cl) {
  int i;
  for (i = 0; i < cl->nupvalues; i++)  // mark its upvalues
    markvalue(g, &cl->upvalue[i]);
  return sizeCclosure(cl->nupvalues);
}

static lu_mem traverseLclosure(global_State* g, LClosure* cl) {
  int i;
  markobject(g, cl->p);                // mark its prototype
  for (i = 0; i < cl->nupvalues; i++)  // mark its upvalues
    markobject(g, cl->upvals[i]);
  return sizeLclosure(cl->nupvalues);
}

static lu_mem traversestack(global_State* g, lua_State* th) {
  int n = 0;
  StkId o = th->stack;
  if (o == NULL) return 1;  // stack not completely built yet
  for (; o < th->top; o++)  // mark live elements in the stack
    markvalue(g, o);
  if (g->gcstate == GCSatomic) {            // final traversal?
    StkId lim = th->stack + th->stacksize;  // real end of stack
    for (; o < lim; o++)                    // clear not-marked stack slice
      setnilvalue(o);
  } else {  // count call infos to compute size
    CallInfo* ci;
    for (ci = &th->base_ci; ci != th->ci; ci = ci->next) n++;
  }
  return sizeof(lua_State) + sizeof(TValue) * th->stacksize + sizeof(CallInfo) * n;
}

// traverse one gray object, turning it to black (except for threads, which are always
// gray).
static void propagatemark(global_State* g) {
  lu_mem size;
  GCObject* o = g->gray;
  gray2black(o);
  switch (gch(o)->tt) {
    case LUA_TTABLE: {
      Table* h = gco2t(o);
      g->gray = h->gclist;  // remove from 'gray' list
      size = traversetable(g, h);
      break;
    }
    case LUA_TLCL: {
      LClosure* cl = gco2lcl(o);
      g->gray = cl->gclist;  // remove from 'gray' list
      size = traverseLclosure(g, cl);
      break;
    }
    case LUA_TCCL: {
      CClosure* cl = gco2ccl(o);
      g->gray = cl->gclist;  // remove from 'gray' list
      size = traverseCclosure(g, cl);
      break;
    }
    case LUA_TTHREAD: {
      lua_State* th = gco2th(o);
      g->gray = th->gclist;           // remove from 'gray' list
      linkgclist(th, &g->grayagain);  // insert into 'grayagain' list
      black2gray(o);
      size = traversestack(g, th);
      break;
    }
    case LUA_TPROTO: {
      Proto* p = gco2p(o);
      g->gray = p->gclist;  // remove from 'gray' list
      size = traverseproto(g, p);
      break;
    }
    default:
      return;
  }
  g->GCmemtrav += size;
}

static void propagateall(global_State* g) {
  while (g->gray) propagatemark(g);
}

static void propagatelist(global_State* g, GCObject* l) {
  g->gray = l;
  propagateall(g);  // traverse all elements from 'l'
}

// retraverse all gray lists. Because tables may be reinserted in other lists when
// traversed, traverse the original lists to avoid traversing twice the same table (which
// is not wrong, but inefficient)
static void retraversegrays(global_State* g) {
  GCObject* weak = g->weak;  // save original lists
  GCObject* grayagain = g->grayagain;
  GCObject* ephemeron = g->ephemeron;
  g->weak = g->grayagain = g->ephemeron = NULL;
  propagateall(g);  // traverse main gray list
  propagatelist(g, grayagain);
  propagatelist(g, weak);
  propagatelist(g, ephemeron);
}

static void convergeephemerons(global_State* g) {
  int changed;
  do {
    GCObject* w;
    GCObject* next = g->ephemeron;  // get ephemeron list
    g->ephemeron = NULL;            // tables will return to this list when traversed
    changed = 0;
    while ((w = next) != NULL) {
      next = gco2t(w)->gclist;
      if (traverseephemeron(g, gco2t(w))) {  // traverse marked some value?
        propagateall(g);                     // propagate changes
        changed = 1;                         // will have to revisit all ephemeron tables
      }
    }
  } while (changed);
}

// ------------------------------------------------------------------ sweep weak tables

// clear entries with unmarked keys from all weaktables in list 'l' up to element 'f'
static void clearkeys(global_State* g, GCObject* l, GCObject* f) {
  for (; l != f; l = gco2t(l)->gclist) {
    Table* h = gco2t(l);
    Node *n, *limit = gnodelast(h);
    for (n = gnode(h, 0); n < limit; n++) {
      if (!ttisnil(gval(n)) && (iscleared(g, gkey(n)))) {
        setnilvalue(gval(n));  // remove value ...
        removeentry(n);        // and remove entry from table
      }
    }
  }
}

// clear entries with unmarked values from all weaktables in list 'l' up to element 'f'
static void clearvalues(global_State* g, GCObject* l, GCObject* f) {
  for (; l != f; l = gco2t(l)->gclist) {
    Table* h = gco2t(l);
    Node *n, *limit = gnodelast(h);
    int i;
    for (i = 0; i < h->sizearray; i++) {
      TValue* o = &h->array[i];
      if (iscleared(g, o))  // value was collected?
        setnilvalue(o);     // remove value
    }
    for (n = gnode(h, 0); n < limit; n++) {
      if (!ttisnil(gval(n)) && iscleared(g, gval(n))) {
        setnilvalue(gval(n));  // remove value ...
        removeentry(n);        // and remove entry from table
      }
    }
  }
}

static void freeobj(lua_State* L, GCObject* o) {
  switch (gch(o)->tt) {
    case LUA_TPROTO:
      luaF_freeproto(L, gco2p(o));
      break;
    case LUA_TLCL: {
      luaM_freemem(L, o, sizeLclosure(gco2lcl(o)->nupvalues));
      break;
    }
    case LUA_TCCL: {
      luaM_freemem(L, o, sizeCclosure(gco2ccl(o)->nupvalues));
      break;
    }
    case LUA_TUPVAL:
      luaF_freeupval(L, gco2uv(o));
      break;
    case LUA_TTABLE:
      luaH_free(L, gco2t(o));
      break;
    case LUA_TTHREAD:
      luaE_freethread(L, gco2th(o));
      break;
    case LUA_TUSERDATA:
      luaM_freemem(L, o, sizeudata(gco2u(o)));
      break;
    case LUA_TSHRSTR:
      G(L)->strt.nuse--;
      luaM_freemem(L, o, sizestring(gco2ts(o)));
      break;
    case LUA_TLNGSTR: {
      luaM_freemem(L, o, sizestring(gco2ts(o)));
      break;
    }
    default:
      break;
  }
}

#define sweepwholelist(L, p) sweeplist(L, p, MAX_LUMEM)
static GCObject** sweeplist(lua_State* L, GCObject** p, lu_mem count);

// sweep the (open) upvalues of a thread and resize its stack and list of call-info
// structures.
static void sweepthread(lua_State* L, lua_State* L1) {
  if (L1->stack == NULL) return;      // stack not completely built yet
  sweepwholelist(L, &L1->openupval);  // sweep open upvalues
  luaE_freeCI(L1);                    // free extra CallInfo slots
  // should not change the stack during an emergency gc cycle
  if (G(L)->gckind != KGC_EMERGENCY) luaD_shrinkstack(L1);
}

// sweep at most 'count' elements from a list of GCObjects erasing dead objects, where a
// dead (not alive) object is one marked with the "old" (non current) white and not fixed.
// In non-generational mode, change all non-dead objects back to white, preparing for next
// collection cycle. In generational mode, keep black objects black, and also mark them as
// old; stop when hitting an old object, as all objects after that one will be old too.
// When object is a thread, sweep its list of open upvalues too.
static GCObject** sweeplist(lua_State* L, GCObject** p, lu_mem count) {
  global_State* g = G(L);
  int ow = otherwhite(g);
  int toclear, toset;          // bits to clear and to set in all live objects
  int tostop;                  // stop sweep when this is true
  if (isgenerational(g)) {     // generational mode?
    toclear = ~0;              // clear nothing
    toset = bitmask(OLDBIT);   // set the old bit of all surviving objects
    tostop = bitmask(OLDBIT);  // do not sweep old generation
  } else {                     // normal mode
    toclear = maskcolors;      // clear all color bits + old bit
    toset = luaC_white(g);     // make object white
    tostop = 0;                // do not stop
  }
  while (*p != NULL && count-- > 0) {
    GCObject* curr = *p;
    int marked = gch(curr)->marked;
    if (isdeadm(ow, marked)) {  // is 'curr' dead?
      *p = gch(curr)->next;     // remove 'curr' from list
      freeobj(L, curr);         // erase 'curr'
    } else {
      if (testbits(marked, tostop)) return NULL;                       // stop sweeping this list
      if (gch(curr)->tt == LUA_TTHREAD) sweepthread(L, gco2th(curr));  // sweep thread's upvalues
      // update marks
      gch(curr)->marked = cast_byte((marked & toclear) | toset);
      p = &gch(curr)->next;  // go to next element
    }
  }
  return (*p == NULL) ? NULL : p;
}

// sweep a list until a live object (or end of list)
static GCObject** sweeptolive(lua_State* L, GCObject** p, int* n) {
  GCObject** old = p;
  int i = 0;
  do {
    i++;
    p = sweeplist(L, p, 1);
  } while (p == old);
  if (n) *n += i;
  return p;
}

// ------------------------------------------------------------------ finalization

static void checkSizes(lua_State* L) {
  global_State* g = G(L);
  if (g->gckind != KGC_EMERGENCY) {         // do not change sizes in emergency
    int hs = g->strt.size / 2;              // half the size of the string table
    if (g->strt.nuse < cast(lu_int32, hs))  // using less than that half?
      luaS_resize(L, hs);                   // halve its size
    luaZ_freebuffer(L, &g->buff);           // free concatenation buffer
  }
}

static GCObject* udata2finalize(global_State* g) {
  GCObject* o = g->tobefnz;   // get first element
  g->tobefnz = gch(o)->next;  // remove it from 'tobefnz' list
  gch(o)->next = g->allgc;    // return it to 'allgc' list
  g->allgc = o;
  resetbit(gch(o)->marked, SEPARATED);  // mark that it is not in 'tobefnz'
  if (!keepinvariant(g))                // not keeping invariant?
    makewhite(g, o);                    // "sweep" object
  return o;
}

// The finalizer is looked up but never called.
static void GCTM(lua_State* L, int propagateerrors) {
  global_State* g = G(L);
  TValue v;
  UNUSED(propagateerrors);
  setgcovalue(L, &v, udata2finalize(g));
  (void)gfasttm(g, (ttistable(&v) ? hvalue(&v)->metatable : uvalue(&v)->metatable), TM_GC);
}

// move all unreachable objects (or 'all' objects) that need finalization from list
// 'finobj' to list 'tobefnz' (to be finalized)
static void separatetobefnz(lua_State* L, int all) {
  global_State* g = G(L);
  GCObject** p = &g->finobj;
  GCObject* curr;
  GCObject** lastnext = &g->tobefnz;
  // find last 'next' field in 'tobefnz' list (to add elements in its end)
  while (*lastnext != NULL) lastnext = &gch(*lastnext)->next;
  while ((curr = *p) != NULL) {   // traverse all finalizable objects
    if (!(iswhite(curr) || all))  // not being collected?
      p = &gch(curr)->next;       // don't bother with it
    else {
      l_setbit(gch(curr)->marked, FINALIZEDBIT);  // won't be finalized again
      *p = gch(curr)->next;                       // remove 'curr' from 'finobj' list
      gch(curr)->next = *lastnext;                // link at the end of 'tobefnz' list
      *lastnext = curr;
      lastnext = &gch(curr)->next;
    }
  }
}

// if object 'o' has a finalizer, remove it from 'allgc' list (must search the list to find
// it) and link it in 'finobj' list.
void luaC_checkfinalizer(lua_State* L, GCObject* o, Table* mt) {
  global_State* g = G(L);
  if (testbit(gch(o)->marked, SEPARATED) ||  // obj. is already separated...
      isfinalized(o) ||                      // ... or is finalized...
      gfasttm(g, mt, TM_GC) == NULL)         // or has no finalizer?
    return;                                  // nothing to be done
  else {                                     // move 'o' to 'finobj' list
    GCObject** p;
    GCheader* ho = gch(o);
    if (g->sweepgc == &ho->next) {  // avoid removing current sweep object
      g->sweepgc = sweeptolive(L, g->sweepgc, NULL);
    }
    // search for pointer pointing to 'o'
    for (p = &g->allgc; *p != o; p = &gch(*p)->next) {
    }
    *p = ho->next;         // remove 'o' from root list
    ho->next = g->finobj;  // link it in list 'finobj'
    g->finobj = o;
    l_setbit(ho->marked, SEPARATED);  // mark it as such
    if (!keepinvariant(g))            // not keeping invariant?
      makewhite(g, o);                // "sweep" object
    else
      resetoldbit(o);  // see MOVE OLD rule
  }
}

// ------------------------------------------------------------------ GC control

#define sweepphases (bitmask(GCSsweepstring) | bitmask(GCSsweepudata) | bitmask(GCSsweep))

// enter first sweep phase (strings) and prepare pointers for other sweep phases. The calls
// to 'sweeptolive' make pointers point to an object inside the list (instead of to the
// header), so that the real sweep do not need to skip objects created between "now" and
// the start of the real sweep. Returns how many objects it swept.
static int entersweep(lua_State* L) {
  global_State* g = G(L);
  int n = 0;
  g->gcstate = GCSsweepstring;
  // prepare to sweep strings, finalizable objects, and regular objects
  g->sweepstrgc = 0;
  g->sweepfin = sweeptolive(L, &g->finobj, &n);
  g->sweepgc = sweeptolive(L, &g->allgc, &n);
  return n;
}

// change GC mode
void luaC_changemode(lua_State* L, int mode) {
  global_State* g = G(L);
  if (mode == g->gckind) return;  // nothing to change
  if (mode == KGC_GEN) {          // change to generational mode
    // make sure gray lists are consistent
    luaC_runtilstate(L, bitmask(GCSpropagate));
    g->GCestimate = gettotalbytes(g);
    g->gckind = KGC_GEN;
  } else {  // change to incremental mode
    // sweep all objects to turn them back to white (as white has not changed, nothing
    // extra will be collected)
    g->gckind = KGC_NORMAL;
    entersweep(L);
    luaC_runtilstate(L, ~sweepphases);
  }
}

// call all pending finalizers
static void callallpendingfinalizers(lua_State* L, int propagateerrors) {
  global_State* g = G(L);
  while (g->tobefnz) {
    resetoldbit(g->tobefnz);
    GCTM(L, propagateerrors);
  }
}

void luaC_freeallobjects(lua_State* L) {
  global_State* g = G(L);
  int i;
  separatetobefnz(L, 1);  // separate all objects with finalizers
  callallpendingfinalizers(L, 0);
  g->currentwhite = WHITEBITS;  // this "white" makes all objects look dead
  g->gckind = KGC_NORMAL;
  sweepwholelist(L, &g->finobj);  // finalizers can create objs. in 'finobj'
  sweepwholelist(L, &g->allgc);
  for (i = 0; i < g->strt.size; i++)  // free all string lists
    sweepwholelist(L, &g->strt.hash[i]);
}

static l_mem atomic(lua_State* L) {
  global_State* g = G(L);
  l_mem work = -cast(l_mem, g->GCmemtrav);  // start counting work
  GCObject* origweak;
  GCObject* origall;
  g->gcstate = GCSatomic;
  markobject(g, L);  // mark running thread
  // registry and global metatables may be changed by API
  markvalue(g, &g->l_registry);
  markmt(g);  // mark basic metatables
  // remark occasional upvalues of (maybe) dead threads
  remarkupvals(g);
  propagateall(g);       // propagate changes
  work += g->GCmemtrav;  // stop counting (do not (re)count grays)
  // traverse objects caught by write barrier and by 'remarkupvals'
  retraversegrays(g);
  work -= g->GCmemtrav;  // restart counting
  convergeephemerons(g);
  // at this point, all strongly accessible objects are marked.
  // clear values from weak tables, before checking finalizers
  clearvalues(g, g->weak, NULL);
  clearvalues(g, g->allweak, NULL);
  origweak = g->weak;
  origall = g->allweak;
  work += g->GCmemtrav;   // stop counting (objects being finalized)
  separatetobefnz(L, 0);  // separate objects to be finalized
  markbeingfnz(g);        // mark objects that will be finalized
  propagateall(g);        // remark, to propagate `preserveness'
  work -= g->GCmemtrav;   // restart counting
  convergeephemerons(g);
  // at this point, all resurrected objects are marked.
  // remove dead objects from weak tables
  clearkeys(g, g->ephemeron, NULL);  // clear keys from all ephemeron tables
  clearkeys(g, g->allweak, NULL);    // clear keys from all allweak tables
  // clear values from resurrected weak tables
  clearvalues(g, g->weak, origweak);
  clearvalues(g, g->allweak, origall);
  g->currentwhite = cast_byte(otherwhite(g));  // flip current white
  work += g->GCmemtrav;                        // complete counting
  return work;                                 // estimate of memory marked by 'atomic'
}

static lu_mem singlestep(lua_State* L) {
  global_State* g = G(L);
  switch (g->gcstate) {
    case GCSpause: {
      // start to count memory traversed
      g->GCmemtrav = g->strt.size * sizeof(GCObject*);
      if (!isgenerational(g)) restartcollection(g);
      g->gcstate = GCSpropagate;
      return g->GCmemtrav;
    }
    case GCSpropagate: {
      if (g->gray) {
        lu_mem oldtrav = g->GCmemtrav;
        propagatemark(g);
        return g->GCmemtrav - oldtrav;  // memory traversed in this step
      } else {                          // no more `gray' objects
        lu_mem work;
        int sw;
        g->gcstate = GCSatomic;        // finish mark phase
        g->GCestimate = g->GCmemtrav;  // save what was counted
        work = atomic(L);              // add what was traversed by 'atomic'
        g->GCestimate += work;         // estimate of total memory traversed
        sw = entersweep(L);
        return work + sw * GCSWEEPCOST;
      }
    }
    case GCSsweepstring: {
      int i;
      for (i = 0; i < GCSWEEPMAX && g->sweepstrgc + i < g->strt.size; i++)
        sweepwholelist(L, &g->strt.hash[g->sweepstrgc + i]);
      g->sweepstrgc += i;
      if (g->sweepstrgc >= g->strt.size)  // no more strings to sweep?
        g->gcstate = GCSsweepudata;
      return i * GCSWEEPCOST;
    }
    case GCSsweepudata: {
      if (g->sweepfin) {
        g->sweepfin = sweeplist(L, g->sweepfin, GCSWEEPMAX);
        return GCSWEEPMAX * GCSWEEPCOST;
      } else {
        g->gcstate = GCSsweep;
        return 0;
      }
    }
    case GCSsweep: {
      if (g->sweepgc) {
        g->sweepgc = sweeplist(L, g->sweepgc, GCSWEEPMAX);
        return GCSWEEPMAX * GCSWEEPCOST;
      } else {
        // sweep main thread
        GCObject* mt = obj2gco(g->mainthread);
        sweeplist(L, &mt, 1);
        checkSizes(L);
        g->gcstate = GCSpause;  // finish collection
        return GCSWEEPCOST;
      }
    }
    default:
      return 0;
  }
}

// advances the garbage collector until it reaches a state allowed by 'statemask'
void luaC_runtilstate(lua_State* L, int statesmask) {
  global_State* g = G(L);
  while (!testbit(statesmask, g->gcstate)) singlestep(L);
}

// set the debt so that the next cycle starts when the total reaches (estimate / 100) x pause
static void setpause(global_State* g, lu_mem estimate) {
  l_mem threshold;
  l_mem est = (l_mem)(estimate / PAUSEADJ);
  // an estimate below 100 bytes gives a threshold of 0 (and no division by zero)
  threshold = (est == 0) ? 0 : (g->gcpause < MAX_LMEM / est) ? est * g->gcpause : MAX_LMEM;
  luaE_setdebt(g, (l_mem)gettotalbytes(g) - threshold);
}

static void generationalcollection(lua_State* L) {
  global_State* g = G(L);
  if (g->GCestimate == 0) {            // signal for another major collection?
    luaC_fullgc(L, 0);                 // perform a full regular collection
    g->GCestimate = gettotalbytes(g);  // update control
  } else {
    lu_mem estimate = g->GCestimate;
    luaC_runtilstate(L, bitmask(GCSpause));  // run complete (minor) cycle
    g->gcstate = GCSpropagate;               // skip restart
    if (gettotalbytes(g) > (estimate / 100) * g->gcmajorinc)
      g->GCestimate = 0;  // signal for a major collection
    else
      g->GCestimate = estimate;  // keep estimate from last major coll.
  }
  setpause(g, gettotalbytes(g));
}

static void incstep(lua_State* L) {
  global_State* g = G(L);
  l_mem debt = g->GCdebt;
  int stepmul = g->gcstepmul;
  if (stepmul < 40) stepmul = 40;  // avoid ridiculous low values (and 0)
  // convert debt from Kb to 'work units' (avoid zero debt and overflows)
  debt = (debt / STEPMULADJ) + 1;
  debt = (debt < MAXDEBT / stepmul) ? debt * stepmul : MAXDEBT;
  do {                            // always perform at least one single step
    lu_mem work = singlestep(L);  // do some work
    debt -= work;
  } while (debt > -GCSTEPSIZE && g->gcstate != GCSpause);
  if (g->gcstate == GCSpause)
    setpause(g, g->GCestimate);
  else {
    debt = (debt / stepmul) * STEPMULADJ;  // convert 'work units' to Kb
    luaE_setdebt(g, debt);
  }
}

// performs a basic GC step
void luaC_forcestep(lua_State* L) {
  global_State* g = G(L);
  int i;
  if (isgenerational(g))
    generationalcollection(L);
  else
    incstep(L);
  // run a few finalizers (or all of them at the end of a collect cycle)
  for (i = 0; g->tobefnz && (i < GCFINALIZENUM || g->gcstate == GCSpause); i++)
    GCTM(L, 1);  // call one finalizer
}

// performs a basic GC step only if collector is running
void luaC_step(lua_State* L) {
  global_State* g = G(L);
  if (g->gcrunning)
    luaC_forcestep(L);
  else
    luaE_setdebt(g, -GCSTEPSIZE);  // avoid being called too often
}

// performs a full GC cycle; if "isemergency", does not call finalizers (which could change
// stack positions)
void luaC_fullgc(lua_State* L, int isemergency) {
  global_State* g = G(L);
  int origkind = g->gckind;
  if (isemergency) {  // do not run finalizers during emergency GC
    g->gckind = KGC_EMERGENCY;
  } else {
    g->gckind = KGC_NORMAL;
    callallpendingfinalizers(L, 1);
  }
  if (keepinvariant(g)) {  // may there be some black objects?
    // must sweep all objects to turn them back to white (as white has not changed,
    // nothing will be collected)
    entersweep(L);
  }
  // finish any pending sweep phase to start a new cycle
  luaC_runtilstate(L, bitmask(GCSpause));
  luaC_runtilstate(L, ~bitmask(GCSpause));  // start new collection
  luaC_runtilstate(L, bitmask(GCSpause));   // run entire collection
  if (origkind == KGC_GEN) {                // generational mode?
    // generational mode must be kept in propagate phase
    luaC_runtilstate(L, bitmask(GCSpropagate));
  }
  g->gckind = origkind;
  setpause(g, gettotalbytes(g));
  if (!isemergency)  // do not run finalizers during emergency GC
    callallpendingfinalizers(L, 1);
}

}  // namespace kqlua
