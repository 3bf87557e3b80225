// Adaptive Huffman trees: initialisation, the weight-block update and node exchanges.
// Encoder and decoder run these steps identically, so every tie-break is wire format.
#include "engine/core/net/huffman.h"

#include <cstring>

static int TakeCell(huff_tree_t *tree)
{
    if (tree->freeCell != HUFF_NONE)
    {
        int cell = tree->freeCell;
        tree->freeCell = tree->cells[cell];
        return cell;
    }
    return tree->cellsUsed++;
}

static void ReturnCell(huff_tree_t *tree, int cell)
{
    tree->cells[cell] = tree->freeCell;
    tree->freeCell = (int16_t)cell;
}

// Puts node in the child slot of parent that holds old (the right one unless the left
// holds it), or makes it the root when there is no parent.
static void ReplaceChild(huff_tree_t *tree, int parent, int old, int node)
{
    huff_node_t *n = tree->nodes;
    if (parent == HUFF_NONE)
        tree->root = (int16_t)node;
    else if (n[parent].left == old)
        n[parent].left = (int16_t)node;
    else
        n[parent].right = (int16_t)node;
}

// Exchanges the tree places of a and b. For siblings the second step finds b in the
// slot the first wrote and puts a back: the tree is unchanged, the parents exchanged.
static void SwapTreePositions(huff_tree_t *tree, int a, int b)
{
    huff_node_t *n = tree->nodes;
    int parentA = n[a].parent;
    int parentB = n[b].parent;
    ReplaceChild(tree, parentA, a, b);
    ReplaceChild(tree, parentB, b, a);
    n[a].parent = (int16_t)parentB;
    n[b].parent = (int16_t)parentA;
}

// Exchanges the weight-list places of a and b, which may be adjacent.
static void SwapListPositions(huff_tree_t *tree, int a, int b)
{
    huff_node_t *n = tree->nodes;
    int16_t t = n[a].next;
    n[a].next = n[b].next;
    n[b].next = t;
    t = n[a].prev;
    n[a].prev = n[b].prev;
    n[b].prev = t;
    if (n[a].next == a)
        n[a].next = (int16_t)b;
    if (n[b].next == b)
        n[b].next = (int16_t)a;
    if (n[a].next != HUFF_NONE)
        n[n[a].next].prev = (int16_t)a;
    if (n[b].next != HUFF_NONE)
        n[n[b].next].prev = (int16_t)b;
    if (n[a].prev != HUFF_NONE)
        n[n[a].prev].next = (int16_t)a;
    if (n[b].prev != HUFF_NONE)
        n[n[b].prev].next = (int16_t)b;
}

// One more for the node: it first moves to the head of its weight block (the block's
// leader), then leaves the block for the next weight up. Returns its parent afterwards.
static int IncrementOne(huff_tree_t *tree, int node)
{
    huff_node_t *n = tree->nodes;
    int next = n[node].next;
    int prev = n[node].prev;
    int weight = n[node].weight;
    // Alone in its block and joining none: the cell it gives back is the one it takes again,
    // so only the weight changes. Most steps high in a skewed tree are of this kind.
    if ((next == HUFF_NONE || (n[next].weight != weight && n[next].weight != weight + 1)) &&
        (prev == HUFF_NONE || n[prev].weight != weight))
    {
        n[node].weight = weight + 1;
        tree->cells[n[node].leader] = (int16_t)node;
        return n[node].parent;
    }
    if (next != HUFF_NONE && n[next].weight == weight)
    {
        int leader = tree->cells[n[node].leader];
        if (leader != n[node].parent)
            SwapTreePositions(tree, leader, node);
        SwapListPositions(tree, leader, node);
    }

    prev = n[node].prev;
    if (prev != HUFF_NONE && n[prev].weight == n[node].weight)
    {
        tree->cells[n[node].leader] = (int16_t)prev;
    }
    else
    {
        tree->cells[n[node].leader] = HUFF_NONE;
        ReturnCell(tree, n[node].leader);
    }

    n[node].weight++;

    next = n[node].next;
    if (next != HUFF_NONE && n[next].weight == n[node].weight)
    {
        n[node].leader = n[next].leader;
    }
    else
    {
        n[node].leader = (int16_t)TakeCell(tree);
        tree->cells[n[node].leader] = (int16_t)node;
    }
    return n[node].parent;
}

// Adds one to the node's weight and to its ancestors': each node's own step on the way up,
// then on the way back down (innermost first, as a recursion would) the list fix for a
// node its parent ended up just behind.
static void Increment(huff_tree_t *tree, int node)
{
    huff_node_t *n = tree->nodes;
    int16_t below[HUFF_MAX_NODES], above[HUFF_MAX_NODES];
    int depth = 0;
    while (node != HUFF_NONE)
    {
        int parent = IncrementOne(tree, node);
        below[depth] = (int16_t)node;
        above[depth] = (int16_t)parent;
        depth++;
        node = parent;
    }
    // the root has no parent, so its step has no fix
    for (int i = depth - 2; i >= 0; i--)
    {
        int child = below[i], parent = above[i];
        if (n[child].prev != parent)
            continue;
        SwapListPositions(tree, child, parent);
        if (tree->cells[n[child].leader] == child)
            tree->cells[n[child].leader] = (int16_t)parent;
    }
}

void Huff_InitTree(huff_tree_t *tree)
{
    memset(tree, 0, sizeof(*tree));
    for (int i = 0; i < HUFF_SYMBOLS; i++)
        tree->leaf[i] = HUFF_NONE;
    tree->freeCell = HUFF_NONE;

    int escape = tree->nodesUsed++;
    huff_node_t *e = &tree->nodes[escape];
    e->left = e->right = e->parent = HUFF_NONE;
    e->next = e->prev = HUFF_NONE;
    e->leader = HUFF_NONE;
    e->weight = 0;
    e->symbol = HUFF_ESCAPE;
    tree->root = tree->listHead = (int16_t)escape;
    tree->leaf[HUFF_ESCAPE] = (int16_t)escape;
}

void Huff_InitPair(huff_pair_t *pair)
{
    Huff_InitTree(&pair->encoder);
    Huff_InitTree(&pair->decoder);
}

void Huff_AddSymbol(huff_tree_t *tree, int byte)
{
    byte &= 0xFF;
    if (tree->leaf[byte] != HUFF_NONE)
    {
        Increment(tree, tree->leaf[byte]);
        return;
    }

    huff_node_t *n = tree->nodes;
    int leaf = tree->nodesUsed++;
    int internal = tree->nodesUsed++;
    int head = tree->listHead;

    // The internal node goes right after the list head.
    n[internal].symbol = HUFF_INTERNAL;
    n[internal].weight = 1;
    n[internal].next = n[head].next;
    if (n[head].next != HUFF_NONE)
    {
        n[n[head].next].prev = (int16_t)internal;
        if (n[n[head].next].weight == 1)
        {
            n[internal].leader = n[n[head].next].leader;
        }
        else
        {
            n[internal].leader = (int16_t)TakeCell(tree);
            tree->cells[n[internal].leader] = (int16_t)internal;
        }
    }
    else
    {
        n[internal].leader = (int16_t)TakeCell(tree);
        tree->cells[n[internal].leader] = (int16_t)internal;
    }
    n[head].next = (int16_t)internal;
    n[internal].prev = (int16_t)head;

    // The leaf goes between the list head and the internal node, in its block.
    n[leaf].symbol = byte;
    n[leaf].weight = 1;
    n[leaf].next = (int16_t)internal;
    n[leaf].prev = (int16_t)head;
    n[leaf].leader = n[internal].leader;
    n[leaf].left = n[leaf].right = HUFF_NONE;
    n[internal].prev = (int16_t)leaf;
    n[head].next = (int16_t)leaf;

    // In the tree the internal node takes the escape leaf's place.
    int parent = n[head].parent;
    n[internal].parent = (int16_t)parent;
    ReplaceChild(tree, parent, head, internal);
    n[internal].left = (int16_t)head;
    n[internal].right = (int16_t)leaf;
    n[head].parent = (int16_t)internal;
    n[leaf].parent = (int16_t)internal;

    tree->leaf[byte] = (int16_t)leaf;
    Increment(tree, parent);
}
