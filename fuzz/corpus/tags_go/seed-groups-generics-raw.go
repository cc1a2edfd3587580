// Package cache is a small generic LRU cache.
package cache

import (
	"container/list"
	"sync"
)

type (
	// Key is what a cache may be indexed by.
	Key interface {
		comparable
	}

	entry[K Key, V any] struct {
		key   K
		value V
	}

	Stats struct {
		Hits, Misses int
		onEvict      func(key any)
	}

	Evicted = func(key any)
)

type LRU[K Key, V any] struct {
	mu    sync.Mutex
	size  int
	order *list.List
	items map[K]*list.Element
	Stats
}

type Option[K Key, V any] func(*LRU[K, V])

func New[K Key, V any](size int, opts ...Option[K, V]) *LRU[K, V] {
	c := &LRU[K, V]{size: size, order: list.New(), items: make(map[K]*list.Element)}
	for _, o := range opts {
		o(c)
	}
	return c
}

func WithEvict[K Key, V any](f Evicted) Option[K, V] {
	return func(c *LRU[K, V]) { c.onEvict = f }
}

func (c *LRU[K, V]) Get(key K) (v V, ok bool) {
	c.mu.Lock()
	defer c.mu.Unlock()
	if e, hit := c.items[key]; hit {
		c.order.MoveToFront(e)
		c.Hits++
		return e.Value.(*entry[K, V]).value, true
	}
	c.Misses++
	return v, false
}

func (c *LRU[K, V]) Put(key K, value V) {
	c.mu.Lock()
	defer c.mu.Unlock()
	if e, hit := c.items[key]; hit {
		e.Value.(*entry[K, V]).value = value
		c.order.MoveToFront(e)
		return
	}
	c.items[key] = c.order.PushFront(&entry[K, V]{key, value})
	if c.order.Len() > c.size {
		c.evict()
	}
}

func (c *LRU[K, V]) evict() {
	e := c.order.Back()
	c.order.Remove(e)
	k := e.Value.(*entry[K, V]).key
	delete(c.items, k)
	if c.onEvict != nil {
		c.onEvict(k)
	}
}

func (s Stats) Ratio() float64 {
	if s.Hits+s.Misses == 0 {
		return 0
	}
	return float64(s.Hits) / float64(s.Hits+s.Misses)
}

const usage = `
func notAFunction() {}
type NotAType int
`

/*
func commentedOut() {}
*/

type Number interface{ ~int | ~int64 | ~float64 }

func Sum[T Number](xs ...T) (total T) {
	for _, x := range xs {
		total += x
	}
	return
}

type handler func(string) error

func (h handler) Serve(s string) error { return h(s) }
