function jobs = plan_jobs(fn, problem, blocks, opts, start)
% PLAN_JOBS  The solver calls of a fit: which blocks each solves, from where.
%
%   JOBS = PLAN_JOBS(FN, PROBLEM, BLOCKS, OPTS, START) is a cell of inputs
%   of SOLVE_BLOCK (their covariances S left empty, RUN_JOBS forms them),
%   each with the fields members (its blocks), idx (their variables), keep
%   (the block-diagonal mask of a group, or []), start, penalty and opts
%   (tol, maxIter, tau, fn, and blocks, how many the fit has).
%
%   The largest blocks first, so that parallel workers finish together.
%   Small blocks go to the solver together, a block-diagonal group of them
%   at a time: one call and one set of factorisations for the group, where
%   each block on its own would cost an interpreter's round trip. The
%   entries between its blocks have zero covariance and zero inverse, so
%   the solver never frees them, and the group's minimiser is its blocks'.
%   Single variables are left out: ASSEMBLE_FIT solves them in closed form.
  sizes = cellfun(@numel, blocks);
  [~, order] = sort(sizes, 'descend');
  order = order(sizes(order) > 1);
  groups = group_blocks(sizes(order), 32, 128);
  pen = [];
  if ~problem.penalty.plain
    pen = rmfield(problem.penalty, 'plain');
  end
  c = problem.unit;
  jobs = cell(1, numel(groups));
  for j = 1:numel(groups)
    members = order(groups{j});
    idx = [blocks{members}];
    keep = [];
    if numel(members) > 1
      keep = block_mask(sizes(members));
    end
    bstart = [];
    if numel(members) == 1 && sparse_start(start, pen)
      % A sparse start stays sparse (the layers side by side): a dense copy
      % would sit beside the solver's own stacks for the whole solve.
      bstart = cell2mat(cellfun(@(L) L(idx, idx), start.Theta, 'UniformOutput', false)) * c;
    elseif ~isempty(start)
      bstart = theta_block(start.Theta, idx) * c;
      if numel(members) > 1
        % Each block's part of a positive definite start is, and so is the
        % group's block-diagonal of them.
        bstart = bsxfun(@times, bstart, keep);
      end
    end
    % Each block's own step: one badly scaled variable elsewhere does not
    % change what the residual means here.
    dk = problem.d(idx, :) / c;
    if ~isempty(bstart)
      bstart = feasible_start(bstart, block_penalty(pen, idx), dk);
    end
    bopts = struct('tol', opts.Tolerance, 'maxIter', opts.MaxIterations, ...
                   'tau', (sum(1 ./ dk(:)) / numel(dk)) ^ 2 / (sum(problem.w) / problem.K), 'fn', fn, ...
                   'blocks', numel(blocks));
    jobs{j} = struct('S', [], 'start', bstart, 'opts', bopts, 'members', members, 'idx', idx, ...
                     'keep', keep, 'penalty', block_penalty(pen, idx));
  end
end

function b = block_penalty(pen, idx)
  % The penalty of the variables idx: their own weights.
  b = pen;
  if ~isempty(pen) && ~isempty(pen.weights)
    b.weights = pen.weights(idx, idx, :);
  end
end

function T = feasible_start(T, pen, dk)
  % A start the penalty allows: zero where a multiplier Inf holds the entry
  % (a Start fitted without those multipliers has values there). Where that
  % leaves a layer indefinite, the layer starts where the solver does
  % without a start, diag(1 ./ diag(S_k)).
  if isempty(pen) || isempty(pen.weights) || ~any(isinf(pen.weights(:)))
    return;
  end
  held = bsxfun(@and, isinf(pen.weights), ones(1, 1, size(T, 3)));
  held(repmat(logical(eye(size(T, 1))), [1, 1, size(T, 3)])) = false;
  if ~any(T(held))
    return;
  end
  T(held) = 0;
  for k = 1:size(T, 3)
    [~, failed] = chol(T(:, :, k));
    if failed
      T(:, :, k) = diag(1 ./ dk(:, k));
    end
  end
end

function T = theta_block(Theta, idx)
  [~, K] = theta_size(Theta);
  T = zeros(numel(idx), numel(idx), K);
  for k = 1:K
    L = theta_layer(Theta, k);
    T(:, :, k) = full(L(idx, idx));
  end
end

function groups = group_blocks(sizes, small, most)
  % Indices into SIZES (decreasing): a block above SMALL variables alone,
  % the smaller ones packed in order into groups of at most MOST variables.
  groups = {};
  open = [];
  total = 0;
  for i = 1:numel(sizes)
    if sizes(i) > small
      groups{end + 1} = i; %#ok<AGROW>
      continue;
    end
    if total + sizes(i) > most
      groups{end + 1} = open; %#ok<AGROW>
      open = [];
      total = 0;
    end
    open(end + 1) = i; %#ok<AGROW>
    total = total + sizes(i);
  end
  if ~isempty(open)
    groups{end + 1} = open;
  end
end

function keep = block_mask(sizes)
  % The block-diagonal pattern of consecutive blocks of SIZES.
  labels = repelem(1:numel(sizes), sizes);
  keep = double(bsxfun(@eq, labels.', labels));
end
